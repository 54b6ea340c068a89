#pragma once

#include <atomic>
#include <mutex>
#include <string>

// A shared library opened the first time one of its functions is needed, for libraries
// that only later features use: the first window does not wait for them. The stand-ins
// of base/LibraryForward.h resolve through resolve(). Opened once, never closed; a
// library that cannot be opened is logged once and resolves nothing, so that its
// stand-ins return what the library returns when it fails.
class OnDemandLibrary {
public:
    // `soname` is the name the loader looks for; `what` names it in the log.
    OnDemandLibrary(std::string soname, std::string what);

    // Opens it now if it was not yet; false with the reason when it cannot be.
    bool load(std::string* error = nullptr);
    bool isLoaded() const { return m_ok.load(); }
    // The function `name`, opening the library first; null without it.
    void* resolve(const char* name);
    // Names another library to open in its place; only before the first open (false
    // after it). For tests of a system without the library.
    bool useLibraryForTesting(const std::string& soname);

private:
    void openOnce();

    std::mutex m_mutex;
    bool m_tried = false;
    std::string m_soname;
    const std::string m_what;
    void* m_handle = nullptr;
    std::string m_error;
    std::atomic<bool> m_ok{false};
};

// Defines, in a loader's source file, the one OnDemandLibrary of `soname` (kept for the
// whole process, never unloaded), the `resolve` its stand-ins call, and the functions
// `ns::load`, `ns::isLoaded` and `ns::useLibraryForTesting` its header declares.
#define SK_ON_DEMAND_LIBRARY(ns, soname, what)                                                                     \
    namespace {                                                                                                     \
    OnDemandLibrary& library()                                                                                      \
    {                                                                                                               \
        static auto* loaded = new OnDemandLibrary(soname, what);                                                    \
        return *loaded;                                                                                             \
    }                                                                                                               \
    void* resolve(const char* name) { return library().resolve(name); }                                             \
    }                                                                                                               \
    namespace ns {                                                                                                  \
    bool load(std::string* error) { return library().load(error); }                                                 \
    bool isLoaded() { return library().isLoaded(); }                                                                \
    bool useLibraryForTesting(const std::string& name) { return library().useLibraryForTesting(name); }             \
    }

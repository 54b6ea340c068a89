/*
 * Opens a shared library lazily under a mutex and records the outcome once; load(), isLoaded() and
 * resolve() then read that outcome. m_ok is atomic, so isLoaded() needs no lock.
 */
#include "foundation/OnDemandLibrary.h"

#include "foundation/log/LogHelper.h"

#include <dlfcn.h>

OnDemandLibrary::OnDemandLibrary(std::string soname, std::string what)
    : m_soname(std::move(soname))
    , m_what(std::move(what))
{
}

void OnDemandLibrary::openOnce()
{
    std::lock_guard lock(m_mutex);
    if (m_tried)
        return;
    // Set before dlopen, so a failed open is never retried or logged twice.
    m_tried = true;
    // Local: its symbols stay out of the program's own lookups.
    m_handle = dlopen(m_soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = dlerror();
        m_error = why != nullptr ? why : m_soname;
        KITLOG(m_what + " not loaded", m_error);
        return;
    }
    m_ok = true;
}

bool OnDemandLibrary::load(std::string* error)
{
    openOnce();
    if (!m_ok && error != nullptr) {
        std::lock_guard lock(m_mutex);
        *error = m_error;
    }
    return m_ok;
}

void* OnDemandLibrary::resolve(const char* name)
{
    openOnce();
    // openOnce writes m_handle before it stores m_ok, so a true m_ok here means the handle is set.
    return m_ok ? dlsym(m_handle, name) : nullptr;
}

bool OnDemandLibrary::useLibraryForTesting(const std::string& soname)
{
    std::lock_guard lock(m_mutex);
    if (m_tried)
        return false;
    m_soname = soname;
    return true;
}

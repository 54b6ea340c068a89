/*
 * Loads the sound server's client library on demand with dlopen and gives the program pa_*
 * functions of its own that call into it. One process-wide Loaded record, reached through state(),
 * holds the library's name, its handle, the failure text and the outcome. loaded() makes the
 * single attempt under the record's mutex, and resolve() looks a symbol up in the handle only once
 * that attempt has succeeded. pa_strerror shows what a forwarded function does: it resolves its
 * real counterpart once and returns text of its own when there is none. useLibraryForTesting only
 * has effect before anything here loads the library, since the first attempt fixes the name.
 */
#include "device/audio/PulseLibrary.h"

#include "base/LibraryForward.h"

#include "foundation/log/LogHelper.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

// The major version the headers belong to; the library's name has not changed since.
constexpr const char* kLibrary = "libpulse.so.0";

// tried and soname are read and written under mutex; ok is atomic so that isLoaded() can read it
// without the mutex, and it is set only on success, while error is set only on failure.
struct Loaded {
    std::mutex mutex;
    bool tried = false;
    std::string soname = kLibrary;
    void* handle = nullptr;
    std::string error;
    std::atomic<bool> ok{false};
};

// Hands the record back without loading anything, which isLoaded() and useLibraryForTesting() rely
// on so that neither of them starts the load.
Loaded& state()
{
    // Lives for the whole process: the library is never unloaded.
    static auto* loaded = new Loaded();
    return *loaded;
}

Loaded& loaded()
{
    Loaded& loaded = state();
    std::lock_guard lock(loaded.mutex);
    // tried is set before dlopen, so there is one attempt per process even when it fails: after a
    // failed load every later load() returns false with the same recorded error, and the library
    // is never tried again.
    if (!loaded.tried) {
        loaded.tried = true;
        // Local: its symbols stay out of the program's own lookups.
        loaded.handle = dlopen(loaded.soname.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (loaded.handle == nullptr) {
            // dlerror() gives the text of the last dl failure; when it gives none the library's
            // name is recorded instead, so error is never left empty after a failure.
            const char* why = dlerror();
            loaded.error = why != nullptr ? why : loaded.soname;
            KITLOG("sound server library not loaded", loaded.error);
        } else {
            loaded.ok = true;
        }
    }
    return loaded;
}

// Null both when the library could not be loaded and when it lacks the symbol; the caller cannot
// tell the two apart.
void* resolve(const char* name)
{
    Loaded& state = loaded();
    if (!state.ok)
        return nullptr;
    return dlsym(state.handle, name);
}

} // namespace

namespace pulselibrary {

// The first call from anywhere triggers the load; error is written only on failure and only when a
// pointer is given, and is left untouched on success.
bool load(std::string* error)
{
    Loaded& state = loaded();
    if (!state.ok && error != nullptr)
        *error = state.error;
    return state.ok;
}

// Never loads: false before the first attempt as well as after a failed one.
bool isLoaded()
{
    return state().ok;
}

// Holding the mutex keeps this from racing with loaded(): once an attempt has been made it returns
// false and the name stays as it was, so a test must call it before anything resolves a symbol.
bool useLibraryForTesting(const std::string& soname)
{
    Loaded& loaded = state();
    std::lock_guard lock(loaded.mutex);
    if (loaded.tried)
        return false;
    loaded.soname = soname;
    return true;
}

} // namespace pulselibrary

extern "C" {

// The main loop thread
SK_FORWARD(pa_threaded_mainloop*, nullptr, pa_threaded_mainloop_new, (void), ())
SK_FORWARD_VOID(pa_threaded_mainloop_free, (pa_threaded_mainloop * m), (m))
SK_FORWARD(int, -1, pa_threaded_mainloop_start, (pa_threaded_mainloop * m), (m))
SK_FORWARD_VOID(pa_threaded_mainloop_stop, (pa_threaded_mainloop * m), (m))
SK_FORWARD_VOID(pa_threaded_mainloop_lock, (pa_threaded_mainloop * m), (m))
SK_FORWARD_VOID(pa_threaded_mainloop_unlock, (pa_threaded_mainloop * m), (m))
SK_FORWARD_VOID(pa_threaded_mainloop_wait, (pa_threaded_mainloop * m), (m))
SK_FORWARD_VOID(pa_threaded_mainloop_signal, (pa_threaded_mainloop * m, int wait_for_accept), (m, wait_for_accept))
SK_FORWARD(pa_mainloop_api*, nullptr, pa_threaded_mainloop_get_api, (pa_threaded_mainloop * m), (m))

// The connection
SK_FORWARD(pa_context*, nullptr, pa_context_new, (pa_mainloop_api * mainloop, const char* name), (mainloop, name))
SK_FORWARD_VOID(pa_context_unref, (pa_context * c), (c))
SK_FORWARD_VOID(pa_context_set_state_callback, (pa_context * c, pa_context_notify_cb_t cb, void* userdata),
                (c, cb, userdata))
SK_FORWARD(int, PA_ERR_NOTSUPPORTED, pa_context_errno, (const pa_context* c), (c))
SK_FORWARD(pa_context_state_t, PA_CONTEXT_FAILED, pa_context_get_state, (const pa_context* c), (c))
SK_FORWARD(const char*, nullptr, pa_context_get_server, (const pa_context* c), (c))
SK_FORWARD(int, -PA_ERR_NOTSUPPORTED, pa_context_connect,
           (pa_context * c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api),
           (c, server, flags, api))
SK_FORWARD_VOID(pa_context_disconnect, (pa_context * c), (c))
SK_FORWARD(pa_operation*, nullptr, pa_context_set_default_sink,
           (pa_context * c, const char* name, pa_context_success_cb_t cb, void* userdata), (c, name, cb, userdata))
SK_FORWARD(pa_operation*, nullptr, pa_context_set_default_source,
           (pa_context * c, const char* name, pa_context_success_cb_t cb, void* userdata), (c, name, cb, userdata))
SK_FORWARD(pa_operation*, nullptr, pa_context_get_server_info, (pa_context * c, pa_server_info_cb_t cb, void* userdata),
           (c, cb, userdata))
SK_FORWARD(pa_operation*, nullptr, pa_context_get_sink_info_list, (pa_context * c, pa_sink_info_cb_t cb, void* userdata),
           (c, cb, userdata))
SK_FORWARD(pa_operation*, nullptr, pa_context_get_source_info_list,
           (pa_context * c, pa_source_info_cb_t cb, void* userdata), (c, cb, userdata))
SK_FORWARD(pa_operation*, nullptr, pa_context_subscribe,
           (pa_context * c, pa_subscription_mask_t m, pa_context_success_cb_t cb, void* userdata), (c, m, cb, userdata))
SK_FORWARD(pa_time_event*, nullptr, pa_context_rttime_new,
           (const pa_context* c, pa_usec_t usec, pa_time_event_cb_t cb, void* userdata), (c, usec, cb, userdata))
SK_FORWARD(pa_usec_t, 0, pa_rtclock_now, (void), ())
SK_FORWARD_VOID(pa_context_set_subscribe_callback, (pa_context * c, pa_context_subscribe_cb_t cb, void* userdata),
                (c, cb, userdata))

// Operations and properties
SK_FORWARD(pa_operation_state_t, PA_OPERATION_CANCELLED, pa_operation_get_state, (const pa_operation* o), (o))
SK_FORWARD_VOID(pa_operation_unref, (pa_operation * o), (o))
SK_FORWARD_VOID(pa_operation_cancel, (pa_operation * o), (o))
SK_FORWARD(const char*, nullptr, pa_proplist_gets, (const pa_proplist* p, const char* key), (p, key))
SK_FORWARD(size_t, 0, pa_usec_to_bytes, (pa_usec_t t, const pa_sample_spec* format), (t, format))

const char* pa_strerror(int error)
{
    // The static is initialised once, thread-safely, and calling resolve() here triggers the load;
    // if the library or symbol is missing the null is kept for good, so every later call gets the
    // fixed text below.
    static const auto real = reinterpret_cast<const char* (*)(int)>(resolve("pa_strerror"));
    if (real)
        return real(error);
    return "sound server library not available";
}

// Playback streams
SK_FORWARD(pa_stream*, nullptr, pa_stream_new,
           (pa_context * c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map), (c, name, ss, map))
SK_FORWARD_VOID(pa_stream_unref, (pa_stream * s), (s))
SK_FORWARD(pa_stream_state_t, PA_STREAM_FAILED, pa_stream_get_state, (const pa_stream* p), (p))
SK_FORWARD(int, -PA_ERR_NOTSUPPORTED, pa_stream_connect_playback,
           (pa_stream * s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags,
            const pa_cvolume* volume, pa_stream* sync_stream),
           (s, dev, attr, flags, volume, sync_stream))
SK_FORWARD(int, -PA_ERR_NOTSUPPORTED, pa_stream_disconnect, (pa_stream * s), (s))
SK_FORWARD(int, -PA_ERR_NOTSUPPORTED, pa_stream_begin_write, (pa_stream * p, void** data, size_t* nbytes),
           (p, data, nbytes))
SK_FORWARD(int, -PA_ERR_NOTSUPPORTED, pa_stream_cancel_write, (pa_stream * p), (p))
SK_FORWARD(int, -PA_ERR_NOTSUPPORTED, pa_stream_write,
           (pa_stream * p, const void* data, size_t nbytes, pa_free_cb_t free_cb, int64_t offset, pa_seek_mode_t seek),
           (p, data, nbytes, free_cb, offset, seek))
SK_FORWARD(pa_operation*, nullptr, pa_stream_cork, (pa_stream * s, int b, pa_stream_success_cb_t cb, void* userdata),
           (s, b, cb, userdata))
SK_FORWARD(pa_operation*, nullptr, pa_stream_drain, (pa_stream * s, pa_stream_success_cb_t cb, void* userdata),
           (s, cb, userdata))
SK_FORWARD(pa_operation*, nullptr, pa_stream_update_timing_info,
           (pa_stream * p, pa_stream_success_cb_t cb, void* userdata), (p, cb, userdata))
SK_FORWARD(int, -PA_ERR_NOTSUPPORTED, pa_stream_get_time, (pa_stream * s, pa_usec_t* r_usec), (s, r_usec))
SK_FORWARD(const pa_timing_info*, nullptr, pa_stream_get_timing_info, (pa_stream * s), (s))
SK_FORWARD(const pa_buffer_attr*, nullptr, pa_stream_get_buffer_attr, (pa_stream * s), (s))
SK_FORWARD(pa_operation*, nullptr, pa_stream_flush, (pa_stream * s, pa_stream_success_cb_t cb, void* userdata),
           (s, cb, userdata))
SK_FORWARD(size_t, static_cast<size_t>(-1), pa_stream_writable_size, (const pa_stream* p), (p))
SK_FORWARD_VOID(pa_stream_set_state_callback, (pa_stream * s, pa_stream_notify_cb_t cb, void* userdata),
                (s, cb, userdata))
SK_FORWARD_VOID(pa_stream_set_write_callback, (pa_stream * p, pa_stream_request_cb_t cb, void* userdata),
                (p, cb, userdata))

} // extern "C"

#pragma once

#include "device/audio/AudioDevice.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;
struct pa_time_event;
struct pa_mainloop_api;
struct timeval;

// The application's one connection to the sound server, over libpulse's threaded main
// loop. Calls are synchronous on the caller's thread; events from the server are handled
// on the loop's thread and handed to the main thread. The connection is made on first use
// (never starting a server).
//
// Once a listener is registered the session follows the server, as the listeners stay
// for the life of the process: when the connection fails or the server goes away
// (restarted, or started only after the application) it connects again by itself, every
// second at most while no server answers, subscribes again, reads the defaults and tells
// the listeners once they are known. Meanwhile a question is answered as without a
// server at once: it never waits for a connection the session is already making.
//
// A call waits for the server a second at most to connect and half a second for its
// answers: a server that is alive but does not answer (stopped, stalled) then counts as
// missing, rather than holding the caller, the main thread as a rule, until libpulse's
// own 30 s. A connection that does not come is given up; questions that are not answered
// are cancelled, so that their answers reach nobody should they come later.
class PulseAudioSession {
public:
    struct Snapshot {
        bool connected = false;
        // Outputs, then inputs; monitor sources left out.
        std::vector<AudioDevice> devices;
        std::string defaultSink;
        std::string defaultSource;
    };

    static PulseAudioSession& shared();
    ~PulseAudioSession();

    Snapshot snapshot();
    bool setDefaultSink(const std::string& name);
    bool setDefaultSource(const std::string& name);
    // Handlers run on the main thread when the default source (input) or sink (output)
    // changes, and both once the defaults of a server connected again are known, or the
    // server went away.
    void addDefaultDeviceListener(std::function<void()> inputChanged, std::function<void()> outputChanged);

    // Drops the connection and stops following the server until the next call, which
    // connects again, to the server that PULSE_SERVER names then. Listeners stay
    // registered.
    void resetForTesting();

private:
    // pa_context_set_default_sink or pa_context_set_default_source.
    using SetDefaultCall = pa_operation* (*)(pa_context*, const char*, void (*)(pa_context*, int, void*), void*);
    bool setDefault(SetDefaultCall call, const std::string& name);
    struct Listener {
        std::function<void()> inputChanged;
        std::function<void()> outputChanged;
    };

    PulseAudioSession();

    bool startLoop();
    // With the loop locked: true once the context is ready, or false at once while the
    // session is connecting again by itself.
    bool connectLocked();
    // With the loop locked, from here on: on the loop's thread, or on a caller's.
    void startConnectionLocked();
    void subscribeLocked();
    void connectionEndedLocked();
    void recheckLocked();
    void askDefaultsLocked();
    void defaultsSeenLocked(const std::string& sink, const std::string& source);
    void announce(bool input, bool output);
    void freeTimer(pa_time_event*& timer);
    void disconnect();

    static void contextStateChanged(pa_context* context, void* self);
    static void retryFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void recheckFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    std::mutex m_mutex; // one synchronous call at a time
    pa_threaded_mainloop* m_mainloop = nullptr;
    // What follows is guarded by the loop's lock.
    pa_context* m_context = nullptr;
    // Whether anyone listens: connections lost are then made again.
    bool m_following = false;
    // The connection's subscription was asked for, and its defaults answered since.
    bool m_subscribed = false;
    bool m_settled = false;
    // The listeners are told once the next connection's defaults are known.
    bool m_announceWhenSettled = false;
    pa_time_event* m_retryTimer = nullptr;
    std::chrono::milliseconds m_retryDelay{0};
    pa_time_event* m_recheckTimer = nullptr;
    size_t m_recheck = 0;
    std::optional<std::string> m_lastSink;
    std::optional<std::string> m_lastSource;

    std::mutex m_listenerMutex;
    std::vector<std::shared_ptr<Listener>> m_listeners;
};

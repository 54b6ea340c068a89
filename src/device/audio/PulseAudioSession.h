#pragma once

#include "device/audio/AudioDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PulseServerWatch;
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
// (restarted, or started only after the application) it connects again by itself,
// subscribes again, reads the defaults and tells the listeners once they are known. It
// learns that a server has come from the server's socket appearing (PulseServerWatch) at
// the place the last connection used and where the environment points libpulse (and where
// a link among these leads), so that no server at all costs no wake-ups; it tries on a
// timer while a socket is at one of these places that does not answer yet (a server binds
// it a moment before it listens), and slowly wherever the server could come somewhere no
// watch sees (a server found through client.conf or the X11 root window, the system-wide
// instance, a network server, a place that cannot be watched). A try that a server takes
// but does not answer is given up after a caller's bound, as the next one may find
// another server there.
// Meanwhile a question is answered as without a server at once: it never waits for a
// connection the session is already making.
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
        // How many sinks and sources have come and gone, over every connection: a mark
        // for whenDevicesChange().
        uint64_t deviceChanges = 0;
        // When this connection was made, if it came after one lost or a server that was
        // not there: the server's own devices may still be coming (a card that a restart
        // removed comes back a moment after the server listens).
        std::optional<std::chrono::steady_clock::time_point> reconnectedAt;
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

    // Calls `done` once the session is connected with the server's defaults known (at once
    // when it is), with true, or once `bound` has passed without a server, with false;
    // it runs on a thread of the global queue, from which the session may be asked again.
    // The session follows the server from then on, as for a listener: a wait during a
    // restart ends when the new server's socket appears.
    // Without a connection, one is tried at once, whatever try the session has pending.
    void whenConnected(std::chrono::milliseconds bound, std::function<void(bool connected)> done);
    // Calls `done` once a sink or source has come or gone since the snapshot whose
    // deviceChanges is `since` (at once when one has), with true; with false once the
    // connection is lost or `bound` has passed. It runs on a thread of the global queue.
    void whenDevicesChange(uint64_t since, std::chrono::milliseconds bound, std::function<void(bool changed)> done);

    // Server events are dropped as they come in, as a server that never sends a change
    // would have it.
    void dropServerEventsForTesting(bool drop);

    // The slowest try (10 s) made longer, for a test that must see the server found by
    // something else than that try; resetForTesting() puts it back.
    void setSlowestTryForTesting(std::chrono::milliseconds delay);

    // Drops the connection and stops following the server until the next call, which
    // connects again, to the server that PULSE_SERVER names then. Listeners stay
    // registered.
    void resetForTesting();

private:
    // pa_context_set_default_sink or pa_context_set_default_source.
    using SetDefaultCall = pa_operation* (*)(pa_context*, const char*, void (*)(pa_context*, int, void*), void*);
    bool setDefault(SetDefaultCall call, const std::string& name);
    struct Waiter {
        PulseAudioSession* session = nullptr;
        pa_time_event* timer = nullptr;
        std::function<void(bool)> done;
    };
    using Waiters = std::vector<std::unique_ptr<Waiter>>;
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
    // Asks for the defaults now and a few times after: after an event, or a change of
    // our own, whose notice the server might not send.
    void askAgainLocked();
    void serverMayHaveComeLocked();
    // Ends the waits for a connection, or for a change of the devices.
    void endWaitersLocked(Waiters& waiters, bool result);
    void addWaiterLocked(Waiters& waiters, std::chrono::milliseconds bound, std::function<void(bool)> done);
    // The places the server could come, and whether the watch sees every one of them.
    void watchForServerLocked();
    void askDefaultsLocked();
    void defaultsSeenLocked(const std::string& sink, const std::string& source);
    void announce(bool input, bool output);
    void freeTimer(pa_time_event*& timer);
    void disconnect();

    static void contextStateChanged(pa_context* context, void* self);
    static void connectExpired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void retryFired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void waiterExpired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* waiter);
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
    // Watching for the server's socket, from the first connection lost on.
    std::unique_ptr<PulseServerWatch> m_watch;
    // No server, and the watch tells when one comes: nothing else runs meanwhile.
    bool m_waitingForServer = false;
    // The server that the last connection made used, as libpulse names it.
    std::string m_usedServer;
    // The bound of a connection the session is making.
    pa_time_event* m_connectTimer = nullptr;
    Waiters m_waiters;
    Waiters m_deviceWaiters;
    uint64_t m_deviceChanges = 0;
    // A connection was lost or failed since the loop started, and when the present one
    // was made.
    bool m_missedServer = false;
    std::optional<std::chrono::steady_clock::time_point> m_reconnectedAt;
    std::chrono::milliseconds m_retryDelay{0};
    std::chrono::milliseconds m_slowestTry{0};
    pa_time_event* m_recheckTimer = nullptr;
    size_t m_recheck = 0;
    std::optional<std::string> m_lastSink;
    std::optional<std::string> m_lastSource;

    std::atomic<bool> m_dropServerEvents{false};

    std::mutex m_listenerMutex;
    std::vector<std::shared_ptr<Listener>> m_listeners;
};

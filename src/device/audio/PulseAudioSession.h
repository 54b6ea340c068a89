#pragma once

#include "device/audio/AudioDevice.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

// The application's one connection to the sound server, over libpulse's threaded main
// loop. Calls are synchronous on the caller's thread; events from the server are handled
// on the loop's thread and handed to the main thread. The connection is made on first use
// (never starting a server) and made again after the server went away.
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
    // changes.
    void addDefaultDeviceListener(std::function<void()> inputChanged, std::function<void()> outputChanged);

    // Drops the connection; the next call connects again, to the server that PULSE_SERVER
    // names then. Listeners stay registered.
    void resetForTesting();

private:
    struct Listener {
        std::function<void()> inputChanged;
        std::function<void()> outputChanged;
    };

    PulseAudioSession() = default;

    // With the loop locked: true once the context is ready. Otherwise unlocked again, as
    // when no server answers in time.
    bool connectLocked();
    void disconnect();
    void refreshDefaults();
    void defaultsChanged(const std::string& sink, const std::string& source);

    static void contextStateChanged(pa_context* context, void* self);

    std::mutex m_mutex; // one synchronous call at a time
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    std::mutex m_listenerMutex;
    std::vector<std::shared_ptr<Listener>> m_listeners;
    std::optional<std::string> m_lastSink;
    std::optional<std::string> m_lastSource;
};

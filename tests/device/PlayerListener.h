#pragma once

#include "device/SinkRecorder.h"
#include "device/SoundDeviceServer.h"

#include <chrono>
#include <memory>
#include <string>

// Listens to what the record player lets be heard: a private sound server that the
// player plays on (PULSE_SERVER names it while the listener lives) with its default sink
// recorded through the sink's monitor.
class PlayerListener {
public:
    // How long a buffer the sink keeps while the test listens.
    enum class DeviceBuffer {
        // The recorder holds it to 10 ms: what was heard when is known to within 50 ms.
        heldShort,
        // Nothing else asks for less than the recorder's 2 s, as with a device that no
        // program plays on: the sink mixes that far ahead whenever no stream asks it for
        // less. Only how long things lasted can be told.
        ownLength,
    };

    // The sink plays in the server's default format, or at 16 kHz mono as a headset does.
    enum class SinkFormat { serverDefault, narrowMono };

    explicit PlayerListener(DeviceBuffer buffer, SinkFormat format = SinkFormat::serverDefault);
    ~PlayerListener();
    PlayerListener(const PlayerListener&) = delete;
    PlayerListener& operator=(const PlayerListener&) = delete;

    // Why the listener cannot run here (the test is skipped), or empty.
    const std::string& unavailable() const { return m_unavailable; }
    // True once the recorder has started to record the sink.
    bool recording() const { return m_recording; }
    bool tiedToClock() const { return m_buffer == DeviceBuffer::heldShort; }
    SinkRecorder& recorder() { return *m_recorder; }
    SoundDeviceServer& server() { return *m_server; }

private:
    DeviceBuffer m_buffer;
    std::string m_unavailable;
    bool m_recording = false;
    std::unique_ptr<SoundDeviceServer> m_server;
    std::unique_ptr<SinkRecorder> m_recorder;
};

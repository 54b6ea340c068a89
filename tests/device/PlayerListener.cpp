#include "device/PlayerListener.h"

#include <QStandardPaths>

#include <cstdlib>

PlayerListener::PlayerListener(DeviceBuffer buffer, SinkFormat format)
    : m_buffer(buffer)
{
    if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty()) {
        m_unavailable = "parec is needed";
        return;
    }
    m_server = std::make_unique<SoundDeviceServer>(format == SinkFormat::narrowMono ? "rate=16000 channels=1"
                                                                                     : "");
    if (!m_server->running()) {
        m_unavailable = "no private sound server";
        return;
    }
    // The player connects to the server that PULSE_SERVER names.
    setenv("PULSE_SERVER", m_server->address().c_str(), 1);
    const auto latency = buffer == DeviceBuffer::heldShort ? std::chrono::milliseconds(10) : std::chrono::seconds(2);
    m_recorder = std::make_unique<SinkRecorder>(m_server->address(), m_server->defaultSink() + ".monitor", latency);
    m_recording = m_recorder->waitUntilRecording();
}

PlayerListener::~PlayerListener()
{
    m_recorder.reset();
    m_server.reset();
    unsetenv("PULSE_SERVER");
}

/*
 * Starts a private sound server, points PULSE_SERVER at it and records its default sink's monitor
 * with parec. Each step that cannot run leaves a reason in m_unavailable or adds a test failure,
 * and recording() turns true only after all of them succeed. The destructor ends the recorder
 * before the server and then removes PULSE_SERVER.
 */
#include "device/PlayerListener.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

PlayerListener::PlayerListener(DeviceBuffer buffer, SinkFormat format)
    : m_buffer(buffer)
{
    if (QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty()) {
        m_unavailable = "parec is needed";
        return;
    }
    // narrowMono passes module arguments for the dongle's speaker sink; an empty string keeps the
    // server's default format.
    m_server = std::make_unique<SoundDeviceServer>(format == SinkFormat::narrowMono ? "rate=16000 channels=1"
                                                                                     : "");
    if (!m_server->missing().empty()) {
        m_unavailable = m_server->missing();
        return;
    }
    // A server that is installed but does not start fails the test (recording() stays false).
    if (!m_server->running()) {
        ADD_FAILURE() << "the private sound server did not start:\n" << m_server->log();
        return;
    }
    // The player connects to the server that PULSE_SERVER names.
    setenv("PULSE_SERVER", m_server->address().c_str(), 1);
    const auto latency = buffer == DeviceBuffer::heldShort ? std::chrono::milliseconds(10) : std::chrono::seconds(2);
    const std::string monitor = m_server->defaultSink() + ".monitor";
    m_recorder = std::make_unique<SinkRecorder>(m_server->address(), monitor, m_server->channels(monitor), latency);
    m_recording = m_recorder->waitUntilRecording();
}

PlayerListener::~PlayerListener()
{
    m_recorder.reset();
    m_server.reset();
    unsetenv("PULSE_SERVER");
}

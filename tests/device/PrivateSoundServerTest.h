#pragma once

#include "device/SessionOnServer.h"
#include "device/SoundDeviceServer.h"
#include "device/audio/PulseAudioSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

// Points the application's sound-server connection at a private server for one test, and
// back to what it was afterwards.
class PrivateSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<SoundDeviceServer>();
        if (!m_server->missing().empty())
            GTEST_SKIP() << m_server->missing();
        ASSERT_TRUE(m_server->running()) << "the private sound server did not start:\n" << m_server->log();
        m_session.emplace(m_server->address());
    }

    void TearDown() override
    {
        // Whatever became of the test, a server it stopped goes on before anything else ends.
        if (m_server && m_server->running())
            m_server->continueProcess();
        m_session.reset();
        m_server.reset();
    }

    std::unique_ptr<SoundDeviceServer> m_server;
    std::optional<SessionOnServer> m_session;
};

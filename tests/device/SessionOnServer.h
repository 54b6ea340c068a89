#pragma once

#include "device/audio/PulseAudioSession.h"

#include <cstdlib>
#include <optional>
#include <string>

// The application's sound session pointed at another server (PULSE_SERVER's value) while
// this lives, and back to what it was afterwards.
class SessionOnServer {
public:
    explicit SessionOnServer(const std::string& address)
    {
        if (const char* old = std::getenv("PULSE_SERVER"))
            m_oldServer = old;
        setenv("PULSE_SERVER", address.c_str(), 1);
        PulseAudioSession::shared().resetForTesting();
    }
    ~SessionOnServer()
    {
        PulseAudioSession::shared().dropServerEventsForTesting(false);
        PulseAudioSession::shared().resetForTesting();
        if (m_oldServer)
            setenv("PULSE_SERVER", m_oldServer->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    SessionOnServer(const SessionOnServer&) = delete;
    SessionOnServer& operator=(const SessionOnServer&) = delete;

private:
    std::optional<std::string> m_oldServer;
};

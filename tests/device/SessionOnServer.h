#pragma once

#include "device/audio/PulseAudioSession.h"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The application's sound session started afresh with these environment variables set
// (or, with no value, removed) while this lives, and back to what it was afterwards: where
// libpulse looks for the server (PULSE_SERVER, PULSE_CLIENTCONFIG, XDG_RUNTIME_DIR...).
class SessionEnvironment {
public:
    using Setting = std::pair<std::string, std::optional<std::string>>;

    explicit SessionEnvironment(std::initializer_list<Setting> settings)
    {
        for (const auto& [name, value] : settings) {
            const char* old = std::getenv(name.c_str());
            m_old.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            set(name, value);
        }
        PulseAudioSession::shared().resetForTesting();
    }
    ~SessionEnvironment()
    {
        PulseAudioSession::shared().dropServerEventsForTesting(false);
        PulseAudioSession::shared().resetForTesting();
        for (auto old = m_old.rbegin(); old != m_old.rend(); ++old)
            set(old->first, old->second);
    }
    SessionEnvironment(const SessionEnvironment&) = delete;
    SessionEnvironment& operator=(const SessionEnvironment&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    std::vector<Setting> m_old;
};

// The application's sound session pointed at another server (PULSE_SERVER's value) while
// this lives, and back to what it was afterwards.
class SessionOnServer : public SessionEnvironment {
public:
    explicit SessionOnServer(const std::string& address)
        : SessionEnvironment({{"PULSE_SERVER", address}})
    {
    }
};

// Removes a runtime folder as the end of a login does, while libpulse may be making its
// "pulse" folder in it (each connection it tries does): again until it is gone.
inline void removeRuntimeFolder(const std::string& path)
{
    std::error_code error;
    for (int attempt = 0; attempt < 100 && std::filesystem::exists(path, error); ++attempt)
        std::filesystem::remove_all(path, error);
}

#pragma once

#include "speech/EngineConfig.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Builds the signed address of a live recognition session. Every call takes a fresh
// time stamp and a fresh random value, so each connection attempt is signed anew.
// The host and the three credentials are settings of the build (SPEECH_HOST,
// SPEECH_APP_ID, SPEECH_ACCESS_KEY, SPEECH_SECRET_KEY), read at every call.
class InnerEngineProvider {
public:
    struct Credentials {
        std::string host;
        std::string appId;
        std::string accessKeyId;
        std::string accessKeySecret;
        bool complete() const;
    };

    static InnerEngineProvider& sharedProvider();

    // The WebSocket URL, or nothing when the host or a credential is not configured.
    std::optional<std::string> onlineRecURLWithConfig(const EngineConfig& config) const;
    // The percent-encoded value of "authString"; empty without credentials.
    std::string getFinalAuthString() const;

    // Base64 of the 20-byte HMAC-SHA1 of data under key.
    static std::string hmacSha1WithKey(std::string_view key, std::string_view data);
    // Keeps A-Z, a-z, 0-9, "." and "-"; every other byte becomes "%XX" in upper-case hex.
    static std::string stringByAddingPercentEncodingWithCustomAllowedCharactersForQueryItemOfString(
        std::string_view text);

    // Builders of offline-transcription orders; the application does not use them.
    static std::string onlineRecAppid();
    static std::string offlineRecBaseURL();
    std::string offlineQueryStringWithFileSize(uint64_t fileSize, int64_t duration, const std::string& callbackURL,
                                               const EngineConfig& config) const;
    std::string offlineQueryStringWithFileName(const std::string& fileName, uint64_t fileSize, int64_t duration,
                                               const std::string& callbackURL, const EngineConfig& config) const;
    std::string offlineQueryStringWithOrderID(const std::string& orderId) const;
    std::string offlineRecSignatureWithString(const std::string& text) const;

    // The local time as "yyyy-MM-ddTHH:mm:ss" followed by the zone offset "+hhmm" or "-hhmm",
    // under the process's time zone (TZ).
    static std::string formattedTime(std::chrono::system_clock::time_point time);

    // Seams for tests: a fixed clock and fixed random values.
    void setClockForTesting(std::function<std::chrono::system_clock::time_point()> clock);
    void setUuidGeneratorForTesting(std::function<std::string()> generator);
    void resetForTesting();

private:
    Credentials credentials() const;
    std::chrono::system_clock::time_point now() const;
    std::string newUuid() const;

    std::function<std::chrono::system_clock::time_point()> m_clock;
    std::function<std::string()> m_uuid;
};

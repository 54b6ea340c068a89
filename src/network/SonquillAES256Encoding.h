#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The body of every business API POST: {"base": <client object>, "param": <parameters>}
// as JSON, encrypted with AES-128-ECB under the per-request key and sent as Base64 text.
// (The name is the peer's; the cipher is AES-128.)
class SonquillAES256Encoding {
public:
    struct JSONWritingOptions {
        bool prettyPrinted;
    };

    // Empty options write compact JSON.
    explicit SonquillAES256Encoding(std::string dateStr, JSONWritingOptions options = JSONWritingOptions{false});

    // Writes the body into `body` and sets the header fields the API needs on the
    // request. Throws HttpClientError (parameterEncoding) when the parameters are not a
    // JSON object that can be written, or when the key cannot be built.
    void encode(QNetworkRequest& request, QByteArray& body, const std::optional<nlohmann::json>& parameters) const;

    // The per-request key: the 8-character key prefix of the build, then the request
    // time from its seventh character on (day, hour, minute, second). Both sides build it
    // from the same time string, so the answer decrypts under the same key. Not 16 bytes
    // when the prefix is not configured.
    static std::vector<uint8_t> key(const std::string& dateStr);

    // The fixed "base" object that describes this client.
    static nlohmann::json baseObject();

    const std::string& dateStr() const { return m_dateStr; }

private:
    std::string m_dateStr;
    JSONWritingOptions m_options;
};

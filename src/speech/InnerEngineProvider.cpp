/*
 * Builds the signed WebSocket address and the query strings the speech service takes. Every
 * builder reads the host and credentials anew through credentials(), stamps its request with
 * formattedTime(now()) and a fresh newUuid(), and percent-encodes values with the query encoder.
 * getFinalAuthString signs an encoded base with hmacSha1WithKey, and onlineRecURLWithConfig puts
 * the encoded result into the URL. The offline builders return unsigned strings, which
 * offlineRecSignatureWithString signs when asked. The test hooks replace now() and newUuid() on
 * the shared instance until resetForTesting clears them.
 */
#include "speech/InnerEngineProvider.h"

#include "base/BuildSettings.h"
#include "foundation/log/LogHelper.h"

#include <QUuid>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>

namespace {

// Only ASCII letters, digits, "." and "-" pass unchanged. "_", "~" and every byte of 0x80 and
// above are encoded like any other.
bool isAllowedInQuery(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::string withoutScheme(const std::string& host)
{
    const auto scheme = host.find("://");
    return scheme == std::string::npos ? host : host.substr(scheme + 3);
}

} // namespace

// The host counts as much as the keys. A missing host alone makes onlineRecURLWithConfig return
// nothing and getFinalAuthString return empty.
bool InnerEngineProvider::Credentials::complete() const
{
    return !host.empty() && !appId.empty() && !accessKeyId.empty() && !accessKeySecret.empty();
}

InnerEngineProvider& InnerEngineProvider::sharedProvider()
{
    // Built on first use and kept for the life of the process. Hooks set on it are seen by every
    // caller until resetForTesting.
    static InnerEngineProvider provider;
    return provider;
}

InnerEngineProvider::Credentials InnerEngineProvider::credentials() const
{
    return {base::BuildSettings::value("SPEECH_HOST"), base::BuildSettings::value("SPEECH_APP_ID"),
            base::BuildSettings::value("SPEECH_ACCESS_KEY"), base::BuildSettings::value("SPEECH_SECRET_KEY")};
}

std::chrono::system_clock::time_point InnerEngineProvider::now() const
{
    return m_clock ? m_clock() : std::chrono::system_clock::now();
}

std::string InnerEngineProvider::newUuid() const
{
    if (m_uuid)
        return m_uuid();
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

std::string InnerEngineProvider::formattedTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    ::tzset();
    std::tm local {};
    ::localtime_r(&seconds, &local);
    const int offsetMinutes = static_cast<int>(local.tm_gmtoff / 60);
    const char sign = offsetMinutes < 0 ? '-' : '+';
    // The remainder keeps the hours below 100 so they fit two digits. An offset of -330 minutes
    // gives the sign "-" and 5 hours 30 minutes, so the stamp ends in "-0530".
    const int magnitude = (offsetMinutes < 0 ? -offsetMinutes : offsetMinutes) % (100 * 60);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, magnitude / 60,
                  magnitude % 60);
    return text;
}

std::string InnerEngineProvider::hmacSha1WithKey(std::string_view key, std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest, &digestLength);
    // Room for the Base64 of the largest possible digest plus the terminating NUL that
    // EVP_EncodeBlock writes. The 20 bytes of SHA-1 encode to 28 characters ending in one "=", and
    // the returned length leaves out the NUL.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int encodedLength = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(encodedLength));
}

std::string InnerEngineProvider::stringByAddingPercentEncodingWithCustomAllowedCharactersForQueryItemOfString(
    std::string_view text)
{
    // Every other byte becomes its high and then its low nibble in hex: "," (0x2C) gives "%2C" and
    // a space gives "%20".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAllowedInQuery(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string InnerEngineProvider::getFinalAuthString() const
{
    const Credentials keys = credentials();
    if (!keys.complete())
        return {};
    // Five comma-separated fields: version, app id, access key id, local time stamp and a random
    // value. The last two make every value different.
    const std::string base = "v1.0," + keys.appId + "," + keys.accessKeyId + "," + formattedTime(now()) + "," + newUuid();
    // The service signs the encoded base but expects the raw base in the value, followed
    // by the signature; the whole value is then encoded once more for the query.
    const std::string signature =
        hmacSha1WithKey(keys.accessKeySecret, stringByAddingPercentEncodingWithCustomAllowedCharactersForQueryItemOfString(base));
    // For a base "v1.0,A,K,T,U" with signature S, the value is the encoding of "v1.0,A,K,T,U,S".
    // The commas leave as %2C, and the Base64 "+", "/" and "=" of S leave as %2B, %2F and %3D.
    return stringByAddingPercentEncodingWithCustomAllowedCharactersForQueryItemOfString(base + "," + signature);
}

std::optional<std::string> InnerEngineProvider::onlineRecURLWithConfig(const EngineConfig& config) const
{
    const Credentials keys = credentials();
    if (!keys.complete()) {
        KITLOG("语音识别地址或密钥未配置 无法生成识别地址");
        return std::nullopt;
    }
    // The host setting is a bare host name in production; tests and the demo give a
    // full "ws://127.0.0.1:PORT" to reach a fake service on loopback.
    std::string url = keys.host.find("://") == std::string::npos ? "wss://" + keys.host : keys.host;
    // langParam goes in unencoded. The auth value is already encoded and comes from its own
    // reading of the credentials and the clock.
    url += "/ast?lang=" + config.langParam + "&audioEncode=pcm_s16le&samplerate=16000&authString=" + getFinalAuthString();
    if (config.minVad)
        url += "&eng_vad_mdn=2";
    url += "&eng_seg_max=180&eng_seg_min=50&eng_seg_weight=0.04";
    if (config.roleSplitEnable) {
        url += "&roleType=2";
        if (!config.contextId.empty())
            url += "&contextId=" + config.contextId;
        if (!config.featureIds.empty())
            url += "&featureIds=" + config.featureIds;
    }
    if (!config.domain.empty())
        url += "&pd=" + config.domain;
    return url;
}

std::string InnerEngineProvider::onlineRecAppid()
{
    return base::BuildSettings::value("SPEECH_APP_ID");
}

std::string InnerEngineProvider::offlineRecBaseURL()
{
    return "https://" + withoutScheme(base::BuildSettings::value("SPEECH_HOST")) + "/v2/";
}

std::string InnerEngineProvider::offlineQueryStringWithFileSize(uint64_t fileSize, int64_t duration,
                                                                const std::string& callbackURL,
                                                                const EngineConfig& config) const
{
    const auto encode = stringByAddingPercentEncodingWithCustomAllowedCharactersForQueryItemOfString;
    const std::string language = config.langParam.empty() ? "cn" : config.langParam;
    // Parameters are appended in ascending name order, from accessKeyId to signatureRandom, and a
    // new one must go in at its place to keep that order. Only callbackUrl and dateTime are
    // encoded here.
    std::string query = "accessKeyId=" + credentials().accessKeyId + "&callbackUrl=" + encode(callbackURL) +
                        "&dateTime=" + encode(formattedTime(now())) + "&duration=" + std::to_string(duration) +
                        "&eng_seg_max=180&eng_seg_min=50&eng_seg_weight=0.04";
    if (config.minVad)
        query += "&eng_vad_mdn=2";
    if (!config.featureIds.empty())
        query += "&featureIds=" + config.featureIds;
    query += "&fileName=croped.mp3&fileSize=" + std::to_string(fileSize) + "&language=" + language;
    // pd goes only with "cn" and a domain that is neither empty nor "normal".
    if (language == "cn" && !config.domain.empty() && config.domain != "normal")
        query += "&pd=" + config.domain;
    if (config.roleSplitEnable) {
        // A role count outside 0 to 10 is sent as 0, so 12 or -1 give 0 and 4 stays 4. roleType is
        // 1 without feature ids and 3 with them.
        const int32_t roleNum = config.targetRoleNum < 0 || config.targetRoleNum > 10 ? 0 : config.targetRoleNum;
        query += "&roleNum=" + std::to_string(roleNum) + "&roleType=" + (config.featureIds.empty() ? "1" : "3");
    }
    query += "&signatureRandom=" + newUuid();
    return query;
}

std::string InnerEngineProvider::offlineQueryStringWithFileName(const std::string&, uint64_t fileSize,
                                                                int64_t duration, const std::string& callbackURL,
                                                                const EngineConfig& config) const
{
    // The file name is not used; the query always names "croped.mp3".
    return offlineQueryStringWithFileSize(fileSize, duration, callbackURL, config);
}

std::string InnerEngineProvider::offlineQueryStringWithOrderID(const std::string& orderId) const
{
    // Same ascending order: accessKeyId, dateTime, orderId, signatureRandom. orderId goes in
    // unencoded.
    return "accessKeyId=" + credentials().accessKeyId + "&dateTime=" +
           stringByAddingPercentEncodingWithCustomAllowedCharactersForQueryItemOfString(formattedTime(now())) +
           "&orderId=" + orderId + "&signatureRandom=" + newUuid();
}

std::string InnerEngineProvider::offlineRecSignatureWithString(const std::string& text) const
{
    // The caller supplies the exact string to sign. The key is the access key secret, as for the
    // live auth value.
    return hmacSha1WithKey(credentials().accessKeySecret, text);
}

void InnerEngineProvider::setClockForTesting(std::function<std::chrono::system_clock::time_point()> clock)
{
    m_clock = std::move(clock);
}

void InnerEngineProvider::setUuidGeneratorForTesting(std::function<std::string()> generator)
{
    m_uuid = std::move(generator);
}

void InnerEngineProvider::resetForTesting()
{
    m_clock = nullptr;
    m_uuid = nullptr;
}

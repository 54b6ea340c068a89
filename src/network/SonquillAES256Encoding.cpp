/*
 * Builds the encrypted body of a business API POST. encode() wraps the parameters with
 * baseObject() as "base" and "param", logs a copy without the token and gid, rejects parameters it
 * cannot write, encrypts the JSON under key(dateStr) and puts the Base64 text into the body,
 * setting the content headers and length. The key depends only on the build's prefix and the time
 * string.
 */
#include "network/SonquillAES256Encoding.h"

#include "base/BuildSettings.h"
#include "network/ApiAccountBridge.h"
#include "foundation/log/LogHelper.h"
#include "network/ApiLog.h"
#include "network/ClientIdentity.h"
#include "network/EPHTTPCommon.h"
#include "network/HttpClientError.h"
#include "network/StrictBase64.h"

#include <QCoreApplication>

#include <cmath>

namespace {

// With the eight characters of the time string from index 6, this makes a 16-byte key.
constexpr size_t kKeyPrefixLength = 8;

// JSON text can't hold NaN or infinity; the peer would get null in their place.
bool holdsOnlyWritableNumbers(const nlohmann::json& value)
{
    // Integers, strings, booleans and null always pass; containers pass only when every element
    // does.
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!holdsOnlyWritableNumbers(element))
                return false;
        }
    }
    return true;
}

void setHeaderIfMissing(QNetworkRequest& request, const QByteArray& name, const QByteArray& value)
{
    // A header the caller already set is kept.
    if (!request.hasRawHeader(name))
        request.setRawHeader(name, value);
}

} // namespace

SonquillAES256Encoding::SonquillAES256Encoding(std::string dateStr, JSONWritingOptions options)
    : m_dateStr(std::move(dateStr))
    , m_options(options)
{
}

std::vector<uint8_t> SonquillAES256Encoding::key(const std::string& dateStr)
{
    const std::string prefix = base::BuildSettings::value("API_KEY_PREFIX");
    // A 14-character time string leaves 8 characters from index 6, so 8 + 8 = 16 bytes; a longer
    // one gives a longer key, which encode() rejects.
    if (prefix.size() != kKeyPrefixLength || dateStr.size() < 14)
        return {};
    const std::string text = prefix + dateStr.substr(6);
    return std::vector<uint8_t>(text.begin(), text.end());
}

nlohmann::json SonquillAES256Encoding::baseObject()
{
    // The application version fills both cver and fver; token comes from the signed-in account,
    // and pos, city and gid from the build settings.
    const std::string version = QCoreApplication::applicationVersion().toStdString();
    nlohmann::json base = nlohmann::json::object();
    base["appid"] = "ruvazozerud";
    base["cver"] = version;
    base["fver"] = version;
    base["token"] = ApiAccountBridge::currentToken();
    base["uid"] = "";
    base["osid"] = "Mac";
    base["ua"] = ClientIdentity::userAgentString();
    base["df"] = "1000100";
    base["clientip"] = EPHTTPCommon::clientIP();
    base["uuid"] = ClientIdentity::serialNumber();
    base["long"] = "120.243750";
    base["lat"] = "30.205591";
    base["pos"] = base::BuildSettings::value("API_POS");
    base["city"] = base::BuildSettings::value("API_CITY");
    base["mode"] = "0";
    base["gid"] = base::BuildSettings::value("API_GID");
    return base;
}

void SonquillAES256Encoding::encode(QNetworkRequest& request, QByteArray& body,
                                    const std::optional<nlohmann::json>& parameters) const
{
    // Absent parameters become an empty object, so "param" is always present.
    const nlohmann::json params = parameters.value_or(nlohmann::json::object());
    nlohmann::json object = {{"base", baseObject()}, {"param", params}};

    // The request log never holds the token or the client's gid, and hides the other
    // secrets of the parameters.
    nlohmann::json logged = object;
    logged["base"].erase("token");
    logged["base"].erase("gid");
    // Logging comes before validation, so parameters rejected below are still logged.
    KITLOG(request.url().toString(QUrl::FullyEncoded).toStdString() + " 请求参数: " + ApiLog::redactedText(logged));

    // A non-finite float anywhere, in base as well as in param, rejects the request rather than
    // sending null.
    if (!params.is_object() || !holdsOnlyWritableNumbers(object))
        throw HttpClientError(HttpClientError::Kind::parameterEncoding,
                              "JSON could not be encoded because the parameters are not a valid JSON object.");
    std::string text;
    try {
        // dump() throws on a string that is not valid UTF-8; that too becomes a parameterEncoding
        // failure.
        text = object.dump(m_options.prettyPrinted ? 2 : -1);
    } catch (const nlohmann::json::exception& e) {
        throw HttpClientError(HttpClientError::Kind::parameterEncoding,
                              std::string("JSON could not be encoded: ") + e.what());
    }

    const std::vector<uint8_t> key = SonquillAES256Encoding::key(m_dateStr);
    // Only a 16-byte key is used; an unconfigured or wrong-length prefix stops the request here.
    if (key.size() != 16)
        throw HttpClientError(HttpClientError::Kind::parameterEncoding,
                              "The business API key prefix is not configured (API_KEY_PREFIX).");
    const auto plain = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // When AESEncode gives no value, the cipher is empty.
    const std::vector<uint8_t> cipher = EPHTTPCommon::AESEncode(plain, key).value_or(std::vector<uint8_t>());

    setHeaderIfMissing(request, "Content-Type", "application/json");
    setHeaderIfMissing(request, "Accept", "application/json");
    const std::string encoded = StrictBase64::encode(cipher);
    body = QByteArray(encoded.data(), qsizetype(encoded.size()));
    // The length is always the length of what is sent: a different value given by a
    // caller would leave the peer waiting for bytes that never come, or read past the body.
    request.setHeader(QNetworkRequest::ContentLengthHeader, QVariant::fromValue(body.size()));
}

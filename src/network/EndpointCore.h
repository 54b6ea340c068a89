#pragma once

#include "base/rx/Disposable.h"
#include "base/rx/Observer.h"
#include "network/HttpClientError.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// How parameters go into a request that is not a POST: URL encoding puts them into the
// query. Every POST replaces it by the encrypted JSON body.
enum class ParameterEncoding {
    urlDefault,
};

// The HTTP client's data request for one call: what request() builds and send() sends.
struct PreparedRequest {
    QNetworkRequest request;
    QByteArray method;
    QByteArray body;
    std::optional<HttpClientError> encodingError;
};

// One answer after the steps every response handler shares: the status line is logged,
// the HTTP client's failure is taken as it is, and otherwise the body is Base64-decoded
// and decrypted under the endpoint's key.
struct DecryptedAnswer {
    std::string urlText;
    int statusCode = 0;
    std::optional<HttpClientError> failure;
    // Empty when the body was not Base64 or did not decrypt.
    std::vector<uint8_t> bytes;
    // The decrypted bytes read as JSON; null when they are not JSON.
    nlohmann::json value;
};

// The state of one business API call shared by all subscriptions of its sequences: the
// request time, the key and the request, made once on first use.
class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    EndpointCore(QByteArray method, std::string path, std::string mockPath, std::optional<nlohmann::json> parameters,
                 HTTPHeaders customHeaders, ParameterEncoding encoding);
    EndpointCore(QByteArray method, const std::string& url, std::optional<nlohmann::json> parameters,
                 HTTPHeaders customHeaders);

    bool fromMock = false;
    bool needSign = false;
    std::vector<std::string> needSignParams;
    QByteArray method;
    std::optional<QUrl> url;
    std::string path;
    std::string mockPath;
    std::optional<nlohmann::json> parameters;
    ParameterEncoding encoding = ParameterEncoding::urlDefault;
    HTTPHeaders customHeaders;
    // Whether the request waits for the signed-in user's token before it goes. Only the
    // renewal of a sign-in whose access token is gone does not: it is what the others
    // wait for.
    bool waitsForToken = true;

    // The business API base URL, or the test base URL while the test switch is on.
    static QUrl baseURL();
    static bool isTestEnvironment();
    static void setUseTestEnvironment(bool on);

    // The request time "yyyyMMddHHmmss" in GMT+8, fixed on first use.
    std::string dateStr();
    std::vector<uint8_t> key();
    // The one session all endpoints share; lives on the main thread.
    static QNetworkAccessManager* manager();
    QUrl requestURL();
    PreparedRequest request();

    // Sends one request on the main thread and hands the answer to the handler there.
    // Disposing cancels the request; the handler is not called afterwards.
    base::rx::Disposable send(std::function<void(const DecryptedAnswer&)> handler);

    // Fixes the clock that request times are taken from.
    static void setClockForTesting(Clock clock);

private:
    std::optional<std::string> m_dateStr;
};

// The three ways a decrypted answer is read. Each runs on the main thread, logs as the
// client does and signs the user out on the sign-out codes before the failure goes out.
namespace responsehandling {

bool isSignOutCode(const std::string& code);
// A member's text the way failures take it: a string unchanged, a number as its decimal
// text, "" when absent or null.
std::string memberText(const nlohmann::json& envelope, const char* member);
// The failure of a void request, or none on "000000".
base::rx::Error voidRequest(const DecryptedAnswer& answer);

} // namespace responsehandling

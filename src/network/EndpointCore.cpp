/*
 * Builds, sends and reads one business API request. A core fixes its request time once through
 * dateStr. The URL's "t", the body encoding and the answer key all come from that one time, so
 * they agree. send() prepares the request on the main thread, waiting first for the account token
 * unless told not to. It sends through one shared NetworkSession, guarded by an idle timer, an
 * overall deadline and a body size cap. The result of readAnswer goes to the handler unless the
 * returned Disposable cancelled the request first. The responsehandling functions then read the
 * decrypted envelope's error code.
 */
#include "network/EndpointCore.h"

#include "base/BuildSettings.h"
#include "base/MainQueue.h"
#include "network/ApiAccountBridge.h"
#include "network/ApiLimits.h"
#include "foundation/log/LogHelper.h"
#include "network/ApiLog.h"
#include "network/EPHTTPCommon.h"
#include "network/EndpointUploadBody.h"
#include "network/NetworkError.h"
#include "network/NetworkSession.h"
#include "network/ReplyBodyReader.h"
#include "network/SonquillAES256Encoding.h"
#include "network/StrictBase64.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

// baseURL reads this on every call, so switching affects every request prepared afterwards.
std::atomic<bool> g_useTestEnvironment{false};

// What a request that could not get the sign-in's token from the secret store fails with.
constexpr const char* kNoTokenDescription = "无法从系统密钥环读取登录凭据，请解锁后重试";

// Guards testClock, which setClockForTesting may replace on one thread while now() reads it on
// another.
std::mutex& clockMutex()
{
    static std::mutex mutex;
    return mutex;
}

EndpointCore::Clock& testClock()
{
    static EndpointCore::Clock function;
    return function;
}

std::chrono::system_clock::time_point now()
{
    // The function is copied out under the lock and called after it is released, so a slow clock
    // never holds the mutex.
    EndpointCore::Clock function;
    {
        std::lock_guard lock(clockMutex());
        function = testClock();
    }
    return function ? function() : std::chrono::system_clock::now();
}

QUrl urlFromSetting(const char* name)
{
    std::string text = base::BuildSettings::value(name);
    // All trailing slashes are dropped, so the "/clientbizservice/" join in requestURL yields
    // exactly one slash.
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return QUrl(QString::fromStdString(text));
}

std::string queryText(const nlohmann::json& value)
{
    // Strings go into the query unquoted. Every other type goes as compact JSON, so 5 gives "5"
    // and [1,2] gives "[1,2]".
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Why the client itself ended a request before its answer was complete.
enum class Stopped {
    no,
    timedOut,
    tooLarge,
};

struct SendState {
    // This is atomic because the Disposable may set it on any thread while the main thread checks
    // it.
    std::atomic<bool> cancelled{false};
    // Only the first stop reason is kept, because the stop lambda in send() returns early once
    // this is set.
    Stopped stopped = Stopped::no;
    // The QPointer becomes null once the finished reply is deleted, so a late dispose finds no
    // reply to abort.
    QPointer<QNetworkReply> reply;
};

HttpClientError failureOf(QNetworkReply* reply, int statusCode, Stopped stopped)
{
    // Reasons the client recorded come before what the reply reports, because abort() leaves the
    // reply with OperationCanceledError.
    if (stopped == Stopped::timedOut)
        return HttpClientError(HttpClientError::Kind::transport, "The request timed out.",
                               int(QNetworkReply::TimeoutError), 0);
    if (stopped == Stopped::tooLarge)
        return HttpClientError(HttpClientError::Kind::transport,
                               "The answer was larger than " + std::to_string(ApiLimits::current().maxBodyBytes)
                                   + " bytes; the rest was not read.",
                               int(QNetworkReply::UnknownContentError), statusCode);
    // The connection closed before the answer and the client wanted to send the request
    // again; it went out once and is not repeated.
    if (reply->error() == QNetworkReply::ContentReSendError)
        return HttpClientError(HttpClientError::Kind::transport,
                               "The connection closed before the server answered; the request was not sent again.",
                               int(QNetworkReply::RemoteHostClosedError), statusCode);
    // A status of 0 means no HTTP status is known, and those cases fall through to the network
    // error's own message.
    if (statusCode != 0 && (statusCode < 200 || statusCode > 299)) {
        return HttpClientError(HttpClientError::Kind::responseValidation,
                               "Response status code was unacceptable: " + std::to_string(statusCode) + ".",
                               int(reply->error()), statusCode);
    }
    return HttpClientError(HttpClientError::Kind::transport, reply->errorString().toStdString(), int(reply->error()),
                           statusCode);
}

DecryptedAnswer readAnswer(QNetworkReply* reply, const QByteArray& body, const std::vector<uint8_t>& key,
                           Stopped stopped)
{
    DecryptedAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // After a timeout the status stays 0 and the URL text stays empty, even if headers had already
    // arrived.
    if (status.isValid() && stopped != Stopped::timedOut) {
        answer.statusCode = status.toInt();
        answer.urlText = reply->url().toString(QUrl::FullyEncoded).toStdString();
    }
    KITLOG(answer.urlText, "StatusCode: ", answer.statusCode);

    const bool statusAccepted = answer.statusCode >= 200 && answer.statusCode <= 299;
    // Any client stop, network error or non-2xx status ends here; the body is not decoded.
    if (stopped != Stopped::no || reply->error() != QNetworkReply::NoError || !statusAccepted) {
        answer.failure = failureOf(reply, answer.statusCode, stopped);
        return answer;
    }

    // A body that fails strict Base64 or decryption leaves bytes empty. No failure is set here;
    // the answer goes on with a null value for the decoders to reject.
    const auto decoded = StrictBase64::decode(std::string_view(body.constData(), size_t(body.size())));
    if (decoded) {
        if (auto plain = EPHTTPCommon::AESDecode(*decoded, key))
            answer.bytes = std::move(*plain);
    }
    // With exceptions off, bad JSON gives a discarded value, which is turned into null so later
    // checks see an ordinary value.
    answer.value = nlohmann::json::parse(answer.bytes.begin(), answer.bytes.end(), nullptr, false);
    if (answer.value.is_discarded())
        answer.value = nullptr;
    return answer;
}

} // namespace

EndpointCore::EndpointCore(QByteArray method, std::string path, std::string mockPath,
                           std::optional<nlohmann::json> parameters, HTTPHeaders customHeaders,
                           ParameterEncoding encoding)
    : method(std::move(method))
    , path(std::move(path))
    , mockPath(std::move(mockPath))
    , parameters(std::move(parameters))
    , encoding(encoding)
    , customHeaders(std::move(customHeaders))
{
}

EndpointCore::EndpointCore(QByteArray method, const std::string& urlText, std::optional<nlohmann::json> parameters,
                           HTTPHeaders customHeaders)
    : method(std::move(method))
    , parameters(std::move(parameters))
    , customHeaders(std::move(customHeaders))
{
    // Only a strictly valid URL with a scheme is kept. Otherwise url stays unset, and requestURL
    // builds from the base setting and the empty path.
    const QUrl parsed(QString::fromStdString(urlText), QUrl::StrictMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty())
        url = parsed;
}

QUrl EndpointCore::baseURL()
{
    return urlFromSetting(g_useTestEnvironment ? "API_TEST_BASE_URL" : "API_BASE_URL");
}

bool EndpointCore::isTestEnvironment()
{
    // This is also true when both settings hold the same value.
    return baseURL() == urlFromSetting("API_TEST_BASE_URL");
}

void EndpointCore::setUseTestEnvironment(bool on)
{
    g_useTestEnvironment = on;
}

std::string EndpointCore::dateStr()
{
    // The time is fixed on first use. A request that crosses a second boundary still uses one time
    // for its "t", its body and its answer key.
    if (!m_dateStr)
        m_dateStr = EPHTTPCommon::httpDateString(now());
    return *m_dateStr;
}

std::vector<uint8_t> EndpointCore::key()
{
    // The key is derived again from dateStr on each call, so it always matches the key the body
    // was encoded with.
    return SonquillAES256Encoding::key(dateStr());
}

QNetworkAccessManager* EndpointCore::manager()
{
    static QPointer<QNetworkAccessManager> shared;
    // The session belongs to the main thread, whoever asks for it first.
    base::MainQueue::sync([] {
        if (shared.isNull()) {
            // Each request keeps its own precise timer (see send()); the client's transfer
            // timeout runs on a coarse timer that may fire early.
            shared = new NetworkSession(QCoreApplication::instance());
        }
    });
    return shared.data();
}

QUrl EndpointCore::requestURL()
{
    if (url)
        return *url;
    const std::string& chosen = fromMock ? mockPath : path;
    // The path is encoded with the characters a query allows, so "/" stays as it is.
    const QByteArray encodedPath = QUrl::toPercentEncoding(QString::fromStdString(chosen), "!$&'()*+,;=:@/?");
    const QString text = baseURL().toString(QUrl::FullyEncoded) + "/clientbizservice/" + QString::fromLatin1(encodedPath)
        + "?aid=caubomhdjzq&v=1.0&t=" + QString::fromStdString(dateStr());
    // Tolerant parsing keeps the already escaped text as it is instead of encoding it again.
    return QUrl(text, QUrl::TolerantMode);
}

PreparedRequest EndpointCore::request()
{
    PreparedRequest prepared;
    prepared.method = method;
    QUrl target = requestURL();
    HTTPHeaders headers = customHeaders;
    const bool isPost = method == "POST";
    if (isPost) {
        // Any caller-set Content-Type, in any letter case, is removed, so a POST always declares
        // JSON exactly once.
        std::erase_if(headers, [](const auto& header) {
            return QByteArray::fromStdString(header.first).compare("Content-Type", Qt::CaseInsensitive) == 0;
        });
        headers.emplace_back("Content-Type", "application/json");
    } else if (parameters && parameters->is_object() && !parameters->empty()) {
        QUrlQuery query(target);
        for (auto it = parameters->begin(); it != parameters->end(); ++it)
            query.addQueryItem(QString::fromStdString(it.key()), QString::fromStdString(queryText(it.value())));
        target.setQuery(query);
    }

    prepared.request = QNetworkRequest(target);
    for (const auto& [name, value] : headers)
        prepared.request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    if (isPost) {
        try {
            // The encoder uses this core's dateStr. Its HttpClientError is kept in the result, and
            // send() reports it instead of sending.
            SonquillAES256Encoding(dateStr()).encode(prepared.request, prepared.body, parameters);
        } catch (const HttpClientError& error) {
            prepared.encodingError = error;
        }
    }
    return prepared;
}

base::rx::Disposable EndpointCore::send(std::function<void(const DecryptedAnswer&)> handler)
{
    auto self = shared_from_this();
    auto state = std::make_shared<SendState>();
    auto start = [self, state, handler] {
        // A dispose that came before this point, for example while waiting for the token or the
        // main queue, means nothing is sent and the handler never runs.
        if (state->cancelled)
            return;
        PreparedRequest prepared = self->request();
        if (prepared.encodingError) {
            DecryptedAnswer answer;
            KITLOG(answer.urlText, "StatusCode: ", answer.statusCode);
            answer.failure = prepared.encodingError;
            handler(answer);
            return;
        }
        // The body is parented to the reply, so it lives as long as the reply that reads it.
        auto* body = new EndpointUploadBody(prepared.body);
        QNetworkReply* reply = manager()->sendCustomRequest(prepared.request, prepared.method, body);
        body->setParent(reply);
        state->reply = reply;

        const ApiLimits limits = ApiLimits::current();
        const auto stop = [state, reply](Stopped why) {
            // Only the first stop aborts. The abort makes finished fire, and readAnswer then
            // learns the reason from stopped.
            if (state->stopped != Stopped::no)
                return;
            state->stopped = why;
            reply->abort();
        };

        // No data within the idle timeout fails the request. Like the platform's request
        // timeout, it counts from the last data that moved either way.
        auto* idle = new QTimer(reply);
        idle->setTimerType(Qt::PreciseTimer);
        idle->setSingleShot(true);
        idle->setInterval(limits.idleTimeout);
        QObject::connect(idle, &QTimer::timeout, reply, [stop] { stop(Stopped::timedOut); });
        // Only progress with bytes already moved restarts the idle timer.
        const auto restartIdle = [idle](qint64 done, qint64) {
            if (done > 0)
                idle->start();
        };
        QObject::connect(reply, &QNetworkReply::uploadProgress, idle, restartIdle);
        QObject::connect(reply, &QNetworkReply::downloadProgress, idle, restartIdle);
        idle->start();
        // Data that keeps trickling restarts the idle timer for ever; the deadline holds anyway.
        auto* deadline = new QTimer(reply);
        deadline->setTimerType(Qt::PreciseTimer);
        deadline->setSingleShot(true);
        deadline->setInterval(limits.requestDeadline);
        QObject::connect(deadline, &QTimer::timeout, reply, [stop] { stop(Stopped::timedOut); });
        deadline->start();

        // A body past the limit is not read, whatever its framing.
        auto* reader = new ReplyBodyReader(reply, limits.maxBodyBytes, [stop] { stop(Stopped::tooLarge); });

        // Both timers are stopped first, so neither can stop a request that has already finished.
        // deleteLater is used because readAnswer still reads the reply below, and the reply is
        // still emitting this signal.
        QObject::connect(reply, &QNetworkReply::finished, reply, [self, state, handler, reply, reader, idle, deadline] {
            idle->stop();
            deadline->stop();
            reply->deleteLater();
            // A cancelled request ends silently: the reply is still cleaned up, but the handler is
            // not called.
            if (state->cancelled)
                return;
            // self->key() comes from the same dateStr the request used, so the answer decrypts
            // with the matching key.
            handler(readAnswer(reply, reader->takeBody(), self->key(), state->stopped));
        });
    };
    // The body carries the token: a request made before the stored token is read waits
    // for it, and requests keep their order. When the secret store cannot give it (locked,
    // refusing, not answering), the request fails here rather than go without it, which
    // the server would answer by signing the user out.
    auto noToken = [state, handler] {
        if (state->cancelled)
            return;
        DecryptedAnswer answer;
        answer.failure = HttpClientError(HttpClientError::Kind::transport, kNoTokenDescription);
        handler(answer);
    };
    // waitsForToken is captured when send() is called; later changes do not affect this request.
    auto startWithToken = [start = std::move(start), noToken = std::move(noToken), waits = waitsForToken] {
        if (waits)
            ApiAccountBridge::whenTokenReady(start, noToken);
        else
            start();
    };
    // Starting runs on the main thread, where the shared session and the timers live. Calls from
    // other threads post it to the main queue.
    if (base::MainQueue::isMainThread())
        startWithToken();
    else
        base::MainQueue::async(std::move(startWithToken));

    // Disposing sets cancelled at once and aborts any reply on the main thread. The finished
    // handler then sees cancelled and delivers nothing.
    return base::rx::Disposable([state] {
        state->cancelled = true;
        auto abort = [state] {
            if (state->reply)
                state->reply->abort();
        };
        if (base::MainQueue::isMainThread())
            abort();
        else
            base::MainQueue::async(abort);
    });
}

void EndpointCore::setClockForTesting(Clock function)
{
    std::lock_guard lock(clockMutex());
    testClock() = std::move(function);
}

namespace responsehandling {

bool isSignOutCode(const std::string& code)
{
    // A void request that fails with one of these three codes also signs the user out.
    return code == "000006" || code == "000007" || code == "000008";
}

// Reads an envelope member as text whatever its JSON type. Strings come as they are and integers
// as digits. Whole floats below 1e15 become integers, so 6.0 gives "6" while 6.5 gives "6.5".
// Other types, missing members and non-object envelopes give "".
std::string memberText(const nlohmann::json& envelope, const char* member)
{
    if (!envelope.is_object())
        return {};
    const auto it = envelope.find(member);
    if (it == envelope.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return it->dump();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
            return std::to_string(static_cast<long long>(value));
        return it->dump();
    }
    return {};
}

base::rx::Error voidRequest(const DecryptedAnswer& answer)
{
    // A null or non-object value counts as an empty object, so an unreadable answer gets an empty
    // code and fails below.
    const nlohmann::json object = answer.value.is_object() ? answer.value : nlohmann::json::object();
    const auto stringAt = [&object](const char* member) {
        const auto it = object.find(member);
        return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string code = stringAt("error_code");
    const std::string desc = stringAt("desc");
    // Only the string "000000" succeeds. A numeric error_code never matches, because stringAt
    // reads strings only.
    if (code == "000000") {
        KITLOG(answer.urlText + "成功时的结构体内容" + ApiLog::redactedText(answer.value));
        return nullptr;
    }
    KITLOG(answer.urlText + "出错时的结构体内容" + ApiLog::redactedText(answer.value));
    // The sign-out happens before the error is returned, and the subscriber still receives the
    // error.
    if (isSignOutCode(code))
        ApiAccountBridge::logout();
    // desc and code go into the error as read, and may be empty.
    return base::rx::makeError(NetworkError(desc, code));
}

} // namespace responsehandling

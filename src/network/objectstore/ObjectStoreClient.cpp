/*
 * Uploads one local audio file to an object store as a single signed PUT and reports the outcome
 * once through a completion. putObject checks the endpoint, bucket and key into a URL, hashes the
 * file on a worker thread, then hops back to the main queue where send reopens the file, has the
 * signer add its headers and streams the file as the request body. The finished reply is turned
 * into no error (transport success with HTTP 200) or an Error holding status, code, message and
 * request id. A weak copy of m_life stops queued main-queue hops from reaching a destroyed client.
 */
#include "network/objectstore/ObjectStoreClient.h"

#include "base/GlobalQueue.h"
#include "base/MainQueue.h"
#include "network/NetworkSession.h"
#include "network/ReplyBodyReader.h"
#include "network/objectstore/OssHeaderSigner.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

#include <mutex>

namespace {

// The same value is signed as signable.contentType and sent as the Content-Type header; the two
// must match for the signature to hold.
constexpr const char* kContentType = "audio/mpeg";
// An error answer is a short XML document; anything longer is not read.
constexpr qint64 kMaxErrorBodyBytes = 64 * 1024;

// Guards testClock, which setClockForTesting can replace from any thread while uploads read it.
std::mutex& clockMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<std::chrono::system_clock::time_point()>& testClock()
{
    static std::function<std::chrono::system_clock::time_point()> clock;
    return clock;
}

// The clock is copied under the lock and called outside it, so a slow or re-entrant test clock
// never runs while the mutex is held; an empty function falls back to the system clock.
std::chrono::system_clock::time_point now()
{
    std::function<std::chrono::system_clock::time_point()> clock;
    {
        std::lock_guard lock(clockMutex());
        clock = testClock();
    }
    return clock ? clock() : std::chrono::system_clock::now();
}

// Such hosts get path-style addresses (host/bucket/key), since a bucket name cannot be put in
// front of an IP address.
bool isIpAddressOrLocalhost(const QString& host)
{
    return host.compare("localhost", Qt::CaseInsensitive) == 0 || !QHostAddress(host).isNull();
}

// Only these hosts may keep plain http in objectUrl.
bool isLoopback(const QString& host)
{
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Bucket names go into the host name: lower-case letters, digits and "-", 3 to 63 long,
// not starting or ending with "-".
bool isValidBucketName(const std::string& bucket)
{
    if (bucket.size() < 3 || bucket.size() > 63 || bucket.front() == '-' || bucket.back() == '-')
        return false;
    // Upper-case letters, dots and underscores all fail here, so a name like "My.bucket" is
    // rejected.
    for (const char c : bucket) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return true;
}

// Keys run 1 to 1023 bytes, never start with "/" or "\\", and never hold NUL, CR or LF.
bool isValidObjectKey(const std::string& key)
{
    if (key.empty() || key.size() > 1023 || key.front() == '/' || key.front() == '\\')
        return false;
    for (const char c : key) {
        if (c == '\0' || c == '\r' || c == '\n')
            return false;
    }
    return true;
}

// The oversize check comes before the success check, so an overlong answer is an error even under
// status 200; a status of 0 means no HTTP answer and is reported with Qt's error text.
std::optional<ObjectStoreClient::Error> errorOf(QNetworkReply* reply, ReplyBodyReader& answer)
{
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    ObjectStoreClient::Error error;
    error.httpStatus = status;
    // Not an answer of the store, whatever its status said.
    if (answer.exceeded()) {
        error.message = "the store's answer was larger than " + std::to_string(kMaxErrorBodyBytes)
            + " bytes; the rest was not read";
        return error;
    }
    const QByteArray body = answer.takeBody();
    if (reply->error() == QNetworkReply::NoError && status == 200)
        return std::nullopt;

    if (status == 0) {
        error.message = reply->errorString().toStdString();
        return error;
    }
    // The store's error document also echoes the string it signed and the signature it
    // got; only the code, the message and the request id are kept.
    QXmlStreamReader xml(body);
    // The root element is depth 1 and its direct children depth 2; for
    // "<Error><Code>X</Code></Error>" Code is read at depth 2, while deeper elements are skipped
    // and their end elements bring depth back down.
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth != 2)
                continue;
            const auto name = xml.name();
            if (name == QLatin1String("Code"))
                error.code = xml.readElementText().toStdString();
            else if (name == QLatin1String("Message"))
                error.message = xml.readElementText().toStdString();
            else if (name == QLatin1String("RequestId"))
                error.requestId = xml.readElementText().toStdString();
            else
                continue;
            --depth; // readElementText consumed the end element
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // An XML body without Code or Message, or a non-XML body, still yields a message from Qt.
    if (error.message.empty() && error.code.empty())
        error.message = reply->errorString().toStdString();
    return error;
}

} // namespace

// Filled on the worker thread; send compares size against the file it reopens.
struct ObjectStoreClient::FileDigest {
    bool readable = false;
    int64_t size = 0;
    QByteArray md5Base64;
};

// For status 403, code "AccessDenied", message "x" and request id "r" this gives "HTTP 403
// AccessDenied: x (RequestId r)"; status 0 starts with "transport error".
std::string ObjectStoreClient::Error::description() const
{
    std::string text = httpStatus == 0 ? std::string("transport error") : "HTTP " + std::to_string(httpStatus);
    if (!code.empty())
        text += " " + code;
    if (!message.empty())
        text += ": " + message;
    if (!requestId.empty())
        text += " (RequestId " + requestId + ")";
    return text;
}

// A null signer is replaced by an OssHeaderSigner; m_life exists only to hand out weak references.
ObjectStoreClient::ObjectStoreClient(std::string endpoint, ObjectStoreCredentials credentials,
                                     ObjectStoreConfiguration configuration,
                                     std::shared_ptr<const ObjectStoreSigner> signer)
    : m_endpoint(std::move(endpoint))
    , m_credentials(std::move(credentials))
    , m_configuration(configuration)
    , m_signer(signer ? std::move(signer) : std::make_shared<OssHeaderSigner>())
    , m_life(std::make_shared<int>(0))
{
}

ObjectStoreClient::~ObjectStoreClient()
{
    // Resetting first makes every queued completion see an expired token before the reply is
    // touched.
    m_life.reset();
    if (m_reply) {
        // m_reply is cleared before the abort, so a finished handler run by the abort does not
        // find it still pointing at this reply.
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        // Silenced, not disconnected: the abort must still reach the connection.
        NetworkSession::silence(reply);
        reply->abort();
        reply->deleteLater();
    }
}

std::optional<QUrl> ObjectStoreClient::objectUrl(const std::string& bucket, const std::string& key,
                                                 std::string* error) const
{
    auto fail = [error](const char* why) -> std::optional<QUrl> {
        if (error != nullptr)
            *error = why;
        return std::nullopt;
    };
    QString text = QString::fromStdString(m_endpoint).trimmed();
    if (!text.contains("://"))
        text.prepend("https://");
    QUrl endpoint(text, QUrl::StrictMode);
    const QString scheme = endpoint.scheme().toLower();
    if (!endpoint.isValid() || endpoint.host().isEmpty() || (scheme != "http" && scheme != "https"))
        return fail("endpoint is not an http(s) host");
    if (!endpoint.userInfo().isEmpty() || endpoint.hasQuery() || endpoint.hasFragment()
        || (!endpoint.path().isEmpty() && endpoint.path() != "/"))
        return fail("endpoint must be a bare host");
    if (!isValidBucketName(bucket))
        return fail("bucket name is not valid");
    if (!isValidObjectKey(key))
        return fail("object key is not valid");

    // The upload carries the security token and the audio: plain http only on this machine.
    QString useScheme = scheme;
    if (scheme == "http" && !isLoopback(endpoint.host()))
        useScheme = "https";

    // "/" stays literal so the key keeps its segments, e.g. "a b/c.mp3" becomes "a%20b/c.mp3".
    const QByteArray encodedKey = QUrl::toPercentEncoding(QString::fromStdString(key), "/");
    // toAce turns an international host into its ASCII form; when it yields nothing the host is
    // used as is, and an IPv6 host (it contains ':') is bracketed.
    QByteArray authority = QUrl::toAce(endpoint.host());
    if (authority.isEmpty())
        authority = endpoint.host().toLatin1();
    if (endpoint.host().contains(':'))
        authority = "[" + authority + "]";
    if (endpoint.port() != -1)
        authority += ":" + QByteArray::number(endpoint.port());

    QByteArray url = useScheme.toLatin1() + "://";
    if (isIpAddressOrLocalhost(endpoint.host()))
        url += authority + "/" + QByteArray::fromStdString(bucket) + "/" + encodedKey;
    else
        url += QByteArray::fromStdString(bucket) + "." + authority + "/" + encodedKey;
    QUrl result = QUrl::fromEncoded(url, QUrl::StrictMode);
    if (!result.isValid())
        return fail("object URL is not valid");
    return result;
}

std::string ObjectStoreClient::httpDate(std::chrono::system_clock::time_point time)
{
    // Formatted in UTC with the C locale, so day and month names do not follow the system
    // language.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toStdString();
}

// Passing an empty function goes back to the system clock.
void ObjectStoreClient::setClockForTesting(std::function<std::chrono::system_clock::time_point()> clock)
{
    std::lock_guard lock(clockMutex());
    testClock() = std::move(clock);
}

void ObjectStoreClient::putObject(PutObjectRequest request, Completion completion)
{
    // Every result, even an early URL failure, goes out later on the main queue and only while the
    // client lives.
    std::weak_ptr<int> life = m_life;
    auto finish = [life, completion](Error error) {
        base::MainQueue::async([life, completion, error] {
            if (!life.expired() && completion)
                completion(error);
        });
    };
    std::string why;
    const auto url = objectUrl(request.bucketName, request.objectKey, &why);
    if (!url) {
        finish(Error{0, "", why, ""});
        return;
    }
    // Hashing a long recording takes a while: off the main thread.
    const std::string path = request.uploadingFilePath;
    base::GlobalQueue::async([this, life, path, request, url = *url, completion, finish] {
        FileDigest digest;
        QFile file(QString::fromStdString(path));
        if (file.open(QIODevice::ReadOnly)) {
            QCryptographicHash md5(QCryptographicHash::Md5);
            // addData returns false when reading fails; the size is taken after the whole file has
            // been read.
            digest.readable = md5.addData(&file);
            digest.size = file.size();
            digest.md5Base64 = md5.result().toBase64();
        }
        if (!digest.readable) {
            finish(Error{0, "", "cannot read the file to upload", ""});
            return;
        }
        base::MainQueue::async([this, life, request, url, digest, completion] {
            if (!life.expired())
                send(request, url, digest, completion);
        });
    });
}

// Runs on the main thread; the file is opened again here because the digest was made from another
// handle, and a size differing from the digest ends the upload before anything is sent.
void ObjectStoreClient::send(const PutObjectRequest& request, const QUrl& url, const FileDigest& digest,
                             Completion completion)
{
    auto file = std::make_unique<QFile>(QString::fromStdString(request.uploadingFilePath));
    if (!file->open(QIODevice::ReadOnly) || file->size() != digest.size) {
        if (completion)
            completion(Error{0, "", "the file to upload changed or vanished", ""});
        return;
    }

    ObjectStoreSignable signable;
    signable.method = "PUT";
    signable.bucket = request.bucketName;
    signable.objectKey = request.objectKey;
    signable.contentMd5 = digest.md5Base64.toStdString();
    signable.contentType = kContentType;
    // The date string is signed and then sent unchanged as the Date header.
    signable.date = httpDate(now());
    // The signer adds its headers to signable.headers, which are copied onto the request below.
    m_signer->sign(signable, m_credentials);

    QNetworkRequest put(url);
    put.setRawHeader("Date", QByteArray::fromStdString(signable.date));
    put.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kContentType));
    put.setHeader(QNetworkRequest::ContentLengthHeader, QVariant::fromValue<qint64>(digest.size));
    put.setRawHeader("Content-MD5", digest.md5Base64);
    for (const auto& [name, value] : signable.headers)
        put.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    // Qt treats this as milliseconds without progress, not a limit on the whole upload.
    put.setTransferTimeout(int(m_configuration.timeoutIntervalForRequest.count()));
    // Redirects are not followed: a 3xx reaches errorOf as an error carrying its status.
    put.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    put.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    if (!m_manager)
        m_manager = std::make_unique<NetworkSession>();
    QNetworkReply* reply = m_manager->put(put, file.get());
    // The reply takes the file over, so the body source lives exactly as long as the reply and is
    // freed with it.
    file.release()->setParent(reply);
    m_reply = reply;
    // The answer to a put is empty or a short error document.
    auto* answer = new ReplyBodyReader(reply, kMaxErrorBodyBytes);

    // Shared between calls to keep the last count: updates of 4096, 4096 and 10000 bytes give
    // steps of 4096 and 5904, and the repeated value is dropped.
    auto sent = std::make_shared<int64_t>(0);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [progress = request.uploadProgress, sent](qint64 bytesSent, qint64 bytesTotal) {
                         if (!progress || bytesSent <= *sent)
                             return;
                         const int64_t step = bytesSent - *sent;
                         *sent = bytesSent;
                         progress(step, bytesSent, bytesTotal);
                     });
    // m_reply is cleared only when it still names this reply, so a later upload's pointer is left
    // alone.
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, answer, completion] {
        reply->deleteLater();
        if (m_reply == reply)
            m_reply = nullptr;
        const auto error = errorOf(reply, *answer);
        if (completion)
            completion(error);
    });
}

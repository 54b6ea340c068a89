#include "fakes/FakeObjectStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTcpSocket>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// The largest body the base server will read for one request (256 MiB); bigger bodies get the base
// server's error answer before handle() sees them.
constexpr qsizetype kMaxObjectBytes = 256 * 1024 * 1024;

// Each character is drawn on its own from the global generator, so a length of 20 over the
// 62-letter alphabet gives 62^20 possible strings.
std::string randomText(const char* alphabet, int length)
{
    const std::string letters(alphabet);
    std::string text;
    for (int i = 0; i < length; ++i)
        text += letters[QRandomGenerator::global()->bounded(int(letters.size()))];
    return text;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only '&', '<' and '>' are escaped, which is enough for text placed between tags; values never go
// into attributes here.
std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Object keys hold slashes and anything else a client sends: each becomes one file name,
// every byte outside letters, digits, '-', '.' and '_' percent-encoded (so no key names a
// path outside the folder, "." and ".." included).
QString fileNameOf(const std::string& objectKey)
{
    QByteArray name = QByteArray::fromStdString(objectKey).toPercentEncoding("", "~");
    // Percent-encoding leaves '.' alone, so the two keys that would name the folder itself or its
    // parent are encoded byte by byte: ".." becomes "%2E%2E". keepObjectsIn() decodes these names
    // back to the same keys.
    if (name == "." || name == "..")
        name.replace('.', "%2E");
    return QString::fromLatin1(name);
}

} // namespace

FakeObjectStore::FakeObjectStore(std::string bucket, QObject* parent)
    : FakeHttpServer(kMaxObjectBytes, parent)
    , m_bucket(std::move(bucket))
{
}

// Each call adds another credential set, and earlier ones stay valid. A PUT is matched to the set
// whose access key id it carries, and that set allows only its own bucket and key.
nlohmann::json FakeObjectStore::issueCredentials(const std::string& objectKey)
{
    constexpr const char* kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    Issued issued;
    issued.accessKeyId = "STS." + randomText(kAlnum, 20);
    issued.accessKeySecret = randomText(kAlnum, 30);
    issued.securityToken = "CAIS" + randomText(kAlnum, 120) + "==";
    issued.bucket = m_bucket;
    issued.objectKey = objectKey;
    m_issued.push_back(issued);
    return {
        {"access_key_id", issued.accessKeyId},   {"access_key_secret", issued.accessKeySecret},
        {"security_token", issued.securityToken}, {"oss_endpoint", baseUrl()},
        {"oss_bucket", issued.bucket},           {"oss_object_key", issued.objectKey},
    };
}

// A count of zero or less queues nothing. Failures queued this way are used up one per request,
// but only by requests whose key has no failEveryPutOf() entry.
void FakeObjectStore::failNext(Failure failure, int count)
{
    for (int i = 0; i < count; ++i)
        m_failures.push_back(failure);
}

void FakeObjectStore::failEveryPutOf(const std::string& objectKey, Failure failure)
{
    m_keyFailures[objectKey] = failure;
}

// Existing files are loaded as objects under their decoded names, so a folder written by an
// earlier run is served again. m_folder is set before the files are read.
bool FakeObjectStore::keepObjectsIn(const std::string& folder)
{
    QDir dir(QString::fromStdString(folder));
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    m_folder = folder;
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        m_objects[QByteArray::fromPercentEncoding(name.toLatin1()).toStdString()] = file.readAll();
    }
    return true;
}

bool FakeObjectStore::keep(const std::string& objectKey, const QByteArray& bytes)
{
    // With no folder, objects live only in memory and keeping always succeeds.
    if (m_folder.empty())
        return true;
    // A whole object or none: the file appears under its name once it is complete.
    QSaveFile file(QDir(QString::fromStdString(m_folder)).filePath(fileNameOf(objectKey)));
    // QSaveFile writes to a temporary file and renames it on commit(), so a failed or short write
    // leaves any earlier file of that key in place.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

bool FakeObjectStore::putObject(const std::string& objectKey, const QByteArray& bytes)
{
    // The file is written first, so when it fails the in-memory object stays as it was and
    // handle() answers 500.
    if (!keep(objectKey, bytes))
        return false;
    m_objects[objectKey] = bytes;
    return true;
}

std::optional<QByteArray> FakeObjectStore::object(const std::string& objectKey) const
{
    const auto found = m_objects.find(objectKey);
    if (found == m_objects.end())
        return std::nullopt;
    return found->second;
}

std::string FakeObjectStore::stringToSign(const std::string& method, const std::string& contentMd5,
                                          const std::string& contentType, const std::string& date,
                                          const std::vector<std::pair<std::string, std::string>>& headers,
                                          const std::string& bucket, const std::string& objectKey)
{
    // Only x-oss- headers are signed. Names are lowercased and then stable-sorted, so repeated
    // names keep the order they were sent in.
    std::vector<std::pair<std::string, std::string>> oss;
    for (const auto& [name, value] : headers) {
        const std::string key = lower(name);
        if (key.compare(0, 6, "x-oss-") == 0)
            oss.emplace_back(key, value);
    }
    std::stable_sort(oss.begin(), oss.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text = method + "\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n";
    for (size_t i = 0; i < oss.size(); ++i) {
        // Repeated names are merged onto one line: "x-oss-meta-a: 1" followed by "X-OSS-Meta-A: 2"
        // yields "x-oss-meta-a:1,2". The newline ending the previous line is overwritten with the
        // comma.
        if (i > 0 && oss[i].first == oss[i - 1].first) {
            text.back() = ',';
            text += oss[i].second + "\n";
        } else {
            text += oss[i].first + ":" + oss[i].second + "\n";
        }
    }
    // The resource is always "/<bucket>/<key>", whichever addressing style the request used.
    return text + "/" + bucket + "/" + objectKey;
}

std::string FakeObjectStore::signature(const std::string& secret, const std::string& text)
{
    // HMAC-SHA1 gives 20 bytes, which base64-encode to 28 characters plus a terminator. The
    // 64-byte buffer holds that with room to spare.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), mac, &length);
    unsigned char base64[64];
    const int written = EVP_EncodeBlock(base64, mac, int(length));
    return std::string(reinterpret_cast<const char*>(base64), size_t(written));
}

void FakeObjectStore::answerError(QTcpSocket* socket, Put& put, int status, const std::string& code,
                                  const std::string& message,
                                  const std::vector<std::pair<std::string, std::string>>& extra, bool keepAlive)
{
    char requestId[32];
    // The counter is zero-padded to 22 hex digits after "5F", so the first error gets
    // "5F0000000000000000000001". This is the same 24-character shape as the fixed id on success.
    std::snprintf(requestId, sizeof(requestId), "5F%022X", ++m_requestCounter);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + code + "</Code>\n  <Message>"
        + xmlEscaped(message) + "</Message>\n  <RequestId>" + requestId + "</RequestId>\n  <HostId>127.0.0.1</HostId>\n";
    // Extra elements are written with their names as given; only their values are escaped.
    for (const auto& [name, value] : extra)
        xml += "  <" + name + ">" + xmlEscaped(value) + "</" + name + ">\n";
    xml += "</Error>\n";
    put.status = status;
    put.errorCode = code;
    respond(socket, status, {{"Content-Type", "application/xml"}, {"x-oss-request-id", requestId}},
            QByteArray::fromStdString(xml), keepAlive);
}

void FakeObjectStore::handle(QTcpSocket* socket, const Request& request)
{
    // Every request is logged before anything is checked, so stalled and dropped requests appear
    // in puts() with status 0.
    Put& put = m_puts.emplace_back();
    put.method = request.method;
    put.headers = request.headers;
    put.bodySize = request.body.size();

    // Path style "/<bucket>/<key>" on an address; "<bucket>.<host>" names the bucket otherwise.
    const std::string host = request.header("Host").value_or("");
    std::string path = request.path.empty() ? "/" : request.path;
    const auto dot = host.find('.');
    const bool virtualHost = dot != std::string::npos && !std::isdigit(static_cast<unsigned char>(host[0]))
        && host.rfind("localhost", 0) != 0;
    if (virtualHost) {
        put.bucket = host.substr(0, dot);
        put.objectKey = path.substr(1);
    } else {
        // A path with no second slash names only a bucket: "/bucket" gives an empty key, and "/"
        // gives an empty bucket too.
        const auto slash = path.find('/', 1);
        put.bucket = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        put.objectKey = slash == std::string::npos ? "" : path.substr(slash + 1);
    }

    std::optional<Failure> failure;
    // A per-key failure takes priority and leaves the queued failures untouched, so they still
    // apply to the next requests for other keys.
    if (const auto found = m_keyFailures.find(put.objectKey); found != m_keyFailures.end()) {
        failure = found->second;
    } else if (!m_failures.empty()) {
        failure = m_failures.front();
        m_failures.pop_front();
    }
    if (failure) {
        switch (*failure) {
        case Failure::forbidden:
            return answerError(socket, put, 403, "AccessDenied", "You have no right to access this object.", {},
                               request.keepAlive);
        case Failure::serverError:
            return answerError(socket, put, 500, "InternalError", "We encountered an internal error.", {},
                               request.keepAlive);
        case Failure::stall:
            // No answer is written, so under the base server's rule this connection's later
            // requests are never handled.
            return;
        case Failure::drop:
            return drop(socket);
        }
    }

    // The method is checked only after scripted failures, so a scripted failure also hits non-PUT
    // requests.
    if (request.method != "PUT")
        return answerError(socket, put, 405, "MethodNotAllowed", "The specified method is not allowed.", {},
                           request.keepAlive);
    const std::string authorization = request.header("Authorization").value_or("");
    const auto colon = authorization.find(':');
    // The header must read "OSS <access key id>:<signature>". The id runs from character 4 up to
    // the first colon.
    if (authorization.rfind("OSS ", 0) != 0 || colon == std::string::npos)
        return answerError(socket, put, 403, "AccessDenied", "Authorization header is invalid.", {},
                           request.keepAlive);
    const std::string accessKeyId = authorization.substr(4, colon - 4);
    const std::string provided = authorization.substr(colon + 1);
    // The first issued set with this id is used; ids are random 20-character strings.
    const auto issued = std::find_if(m_issued.begin(), m_issued.end(),
                                     [&](const Issued& i) { return i.accessKeyId == accessKeyId; });
    if (issued == m_issued.end())
        return answerError(socket, put, 403, "InvalidAccessKeyId", "The OSS Access Key Id you provided does not exist.",
                           {{"OSSAccessKeyId", accessKeyId}}, request.keepAlive);
    if (request.header("x-oss-security-token").value_or("") != issued->securityToken)
        return answerError(socket, put, 403, "InvalidSecurityToken", "The security token you provided is invalid.", {},
                           request.keepAlive);
    if (put.bucket != issued->bucket)
        return answerError(socket, put, 403, "AccessDenied", "The bucket you access does not belong to you.", {},
                           request.keepAlive);
    if (put.objectKey != issued->objectKey)
        return answerError(socket, put, 403, "AccessDenied", "You have no right to access this object.", {},
                           request.keepAlive);
    const std::string contentMd5 = request.header("Content-MD5").value_or("");
    const std::string bodyMd5 = QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toBase64().toStdString();
    // A missing Content-MD5 gets InvalidDigest and a wrong one BadDigest. The header must equal
    // the base64 of the body's MD5 exactly.
    if (contentMd5.empty() || contentMd5 != bodyMd5)
        return answerError(socket, put, 400, contentMd5.empty() ? "InvalidDigest" : "BadDigest",
                           "The Content-MD5 you specified did not match what was received.", {}, request.keepAlive);
    const std::string date = request.header("Date").value_or("");
    // The Date is only required to be non-empty; it is signed but never parsed or compared with
    // the clock.
    if (date.empty())
        return answerError(socket, put, 403, "AccessDenied", "OSS authentication requires a valid Date.", {},
                           request.keepAlive);
    // The recomputed string is echoed in the error, so a test can compare it with what the client
    // signed.
    const std::string text = stringToSign("PUT", contentMd5, request.header("Content-Type").value_or(""), date,
                                          request.headers, put.bucket, put.objectKey);
    if (signature(issued->accessKeySecret, text) != provided)
        return answerError(socket, put, 403, "SignatureDoesNotMatch",
                           "The request signature we calculated does not match the signature you provided.",
                           {{"StringToSign", text}, {"SignatureProvided", provided}, {"OSSAccessKeyId", accessKeyId}},
                           request.keepAlive);

    if (!putObject(put.objectKey, request.body))
        return answerError(socket, put, 500, "InternalError", "We encountered an internal error.", {},
                           request.keepAlive);
    put.status = 200;
    // The ETag is the body's MD5 as uppercase hex, in quotes.
    const std::string etag = "\"" + QCryptographicHash::hash(request.body, QCryptographicHash::Md5).toHex().toUpper().toStdString() + "\"";
    respond(socket, 200, {{"ETag", etag}, {"x-oss-request-id", "5F0000000000000000000000"}}, QByteArray(),
            request.keepAlive);
}

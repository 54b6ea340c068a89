/*
 * Runs a local HTTP/1.1 server that plays the business API for tests. Bytes from each accepted
 * socket go into that connection's buffer. handleNextRequest cuts one request at a time out of the
 * buffer and checks its framing. handleRequest rebuilds the key from the prefix and the query's
 * "t", decodes and decrypts the body, and records the request. It then picks an answer, checking
 * scripts first, then routes, then the default replies, and respond writes it back encrypted. The
 * connection map is shared by the socket callbacks and the delayed answers, so each of them checks
 * that its socket still has an entry before using it.
 */
#include "fakes/FakeBusinessApi.h"

#include "fakes/FakeHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <openssl/evp.h>

#include <memory>

namespace {

// A request head that grows past this without its blank line gets a 413 answer and the connection
// is closed.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// A declared Content-Length above this is refused with 413 before any of the body is waited for.
constexpr qsizetype kMaxBodyBytes = 4 * 1024 * 1024;
// Only targets under this prefix get a path; any other target keeps an empty path, which the
// unscripted handling answers with the 100001 failure.
constexpr const char* kPrefix = "/clientbizservice/";

// Returns none when the key is not exactly 16 bytes or the input is empty. Decryption also returns
// none when the final block fails the padding check, which is how a body under another key usually
// shows up.
std::optional<std::vector<uint8_t>> aes128Ecb(const std::vector<uint8_t>& input, const std::vector<uint8_t>& key,
                                              bool encrypting)
{
    if (key.size() != 16 || input.empty())
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypting ? 1 : 0) != 1)
        return std::nullopt;
    // Encryption pads, so the output can be up to one block longer than the input: 20 plain bytes
    // become 32 cipher bytes.
    std::vector<uint8_t> out(input.size() + 16);
    int n = 0, last = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, input.data(), int(input.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), out.data() + n, &last) != 1)
        return std::nullopt;
    // Trims to what Update and Final actually wrote. After decryption this drops the padding
    // bytes.
    out.resize(size_t(n + last));
    return out;
}

// Standard alphabet, padding required, nothing else allowed.
std::optional<QByteArray> strictBase64Decode(const QByteArray& text)
{
    // The length must be a whole number of 4-character groups. An empty text passes and decodes to
    // nothing, and the cipher then rejects it.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
            || c == '/';
        // An '=' may only appear in the last two positions, and nothing but '=' may follow it. So
        // "QQ==" passes, "Q=Q=" fails at index 1, and "QQ=A" fails at the 'A'.
        if (c == '=') {
            if (i < text.size() - 2)
                return std::nullopt;
            ++padding;
        } else if (!letter || padding > 0) {
            return std::nullopt;
        }
    }
    // Decoding happens only after the whole text has passed the checks above.
    return QByteArray::fromBase64(text);
}

std::vector<uint8_t> bytesOf(const QByteArray& data)
{
    return std::vector<uint8_t>(data.begin(), data.end());
}

QByteArray textOf(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

// Leaves errorCode at its default "000000", so the envelope carries all three members.
FakeBusinessApi::Reply FakeBusinessApi::Reply::success(nlohmann::json result)
{
    Reply reply;
    reply.desc = "成功";
    reply.result = std::move(result);
    return reply;
}

FakeBusinessApi::Reply FakeBusinessApi::Reply::failure(nlohmann::json errorCode, nlohmann::json desc)
{
    Reply reply;
    reply.errorCode = std::move(errorCode);
    reply.desc = std::move(desc);
    return reply;
}

FakeBusinessApi::Reply FakeBusinessApi::Reply::junkBody(std::string text)
{
    Reply reply;
    reply.body = Body::junk;
    reply.text = std::move(text);
    return reply;
}

FakeBusinessApi::Reply FakeBusinessApi::Reply::plaintextBody(std::string text)
{
    Reply reply;
    reply.body = Body::plaintext;
    reply.text = std::move(text);
    return reply;
}

// The envelope is a success with an empty result. handleRequest encrypts it under a fixed other
// key instead of the request's key.
FakeBusinessApi::Reply FakeBusinessApi::Reply::underWrongKey()
{
    Reply reply = success(nlohmann::json::object());
    reply.body = Body::wrongKey;
    return reply;
}

// A non-200 status whose body is the unencrypted text "server error".
FakeBusinessApi::Reply FakeBusinessApi::Reply::status(int httpStatus)
{
    Reply reply = junkBody("server error");
    reply.httpStatus = httpStatus;
    return reply;
}

// Only the drop moment is set. handleRequest closes the connection before any body field is used.
FakeBusinessApi::Reply FakeBusinessApi::Reply::dropped(Drop when)
{
    Reply reply;
    reply.drop = when;
    return reply;
}

// Returns the same reply, so it can be chained onto a factory call, as in success(x).after(wait).
FakeBusinessApi::Reply& FakeBusinessApi::Reply::after(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

// Each member is written only when it is set: a null errorCode, an empty desc or an empty result
// leaves that key out.
nlohmann::json FakeBusinessApi::Reply::envelope() const
{
    nlohmann::json envelope = nlohmann::json::object();
    if (!errorCode.is_null())
        envelope["error_code"] = errorCode;
    if (desc)
        envelope["desc"] = *desc;
    if (result)
        envelope["result"] = *result;
    return envelope;
}

// Gathers every header with this name, in the order it was sent, so a repeated header yields
// several values.
std::vector<std::string> FakeBusinessApi::RecordedRequest::headerValues(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (QByteArray::fromStdString(key).compare(QByteArray::fromStdString(name), Qt::CaseInsensitive) == 0)
            values.push_back(value);
    }
    return values;
}

FakeBusinessApi::FakeBusinessApi(std::string keyPrefix, QObject* parent)
    : QObject(parent)
    , m_keyPrefix(std::move(keyPrefix))
{
    // Also bounds the backlog of pending connections to the same limit that onNewConnection
    // enforces on open ones.
    m_server.setMaxPendingConnections(int(kMaxConnections));
    connect(&m_server, &QTcpServer::newConnection, this, &FakeBusinessApi::onNewConnection);
}

FakeBusinessApi::~FakeBusinessApi()
{
    close();
}

bool FakeBusinessApi::listen(uint16_t port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

// Each socket is disconnected from this object before it is aborted. Otherwise the disconnected
// handler would erase entries from m_connections while this loop walks it.
void FakeBusinessApi::close()
{
    m_server.close();
    for (auto& [socket, connection] : m_connections) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_connections.clear();
}

uint16_t FakeBusinessApi::port() const
{
    return m_server.serverPort();
}

std::string FakeBusinessApi::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port());
}

// A later script for the same path replaces the earlier one. It stays in force until clearScripts.
void FakeBusinessApi::script(const std::string& path, Reply reply)
{
    m_scripts[path] = std::move(reply);
}

void FakeBusinessApi::clearScripts()
{
    m_scripts.clear();
}

void FakeBusinessApi::route(const std::string& path, std::function<Reply(const nlohmann::json& param)> handler)
{
    m_routes[path] = std::move(handler);
}

std::vector<FakeBusinessApi::RecordedRequest> FakeBusinessApi::requestsFor(const std::string& path) const
{
    std::vector<RecordedRequest> matching;
    for (const auto& request : m_requests) {
        if (request.path == path)
            matching.push_back(request);
    }
    return matching;
}

// Needs a 14-character "t"; any other length gives an empty key, which the cipher refuses. The key
// is the prefix followed by the last 8 characters of t: "20000101000000" contributes "01000000",
// so only an 8-byte prefix makes a 16-byte key.
std::vector<uint8_t> FakeBusinessApi::keyFor(const std::string& keyPrefix, const std::string& t)
{
    if (t.size() != 14)
        return {};
    const std::string text = keyPrefix + t.substr(6);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<std::vector<uint8_t>> FakeBusinessApi::encrypt(const std::vector<uint8_t>& plain,
                                                             const std::vector<uint8_t>& key)
{
    return aes128Ecb(plain, key, true);
}

std::optional<std::vector<uint8_t>> FakeBusinessApi::decrypt(const std::vector<uint8_t>& cipher,
                                                             const std::vector<uint8_t>& key)
{
    return aes128Ecb(cipher, key, false);
}

// The counter is only bumped for login replies that carry an object result, because of the
// short-circuit order. The first such sign-in is returned unchanged, and the second gets its token
// and refreshtoken strings suffixed with "-2".
FakeBusinessApi::Reply FakeBusinessApi::numberedSignIn(const std::string& path, Reply reply)
{
    if (path != "user/login" || !reply.result || !reply.result->is_object() || ++m_signIns == 1)
        return reply;
    for (const char* member : {"token", "refreshtoken"}) {
        if (auto token = reply.result->find(member); token != reply.result->end() && token->is_string())
            *token = token->get<std::string>() + "-" + std::to_string(m_signIns);
    }
    return reply;
}

// A path not listed below gets an envelope with "000000" and the success desc but no result
// member.
FakeBusinessApi::Reply FakeBusinessApi::defaultReply(const std::string& path, const nlohmann::json& param)
{
    using nlohmann::json;
    if (path == "user/login") {
        return Reply::success({{"userid", "10001"},
                               {"register", false},
                               {"refreshtoken_expire", 4102444800},
                               {"logintype", "0"},
                               {"userinfo", json::object()},
                               {"token_expire", 4102444800},
                               {"token", "fake-access-token"},
                               {"refreshtoken", "fake-refresh-token"}});
    }
    if (path == "headset/mac/to/info") {
        json result = json::object();
        // A mac entry that is not a string is keyed under the empty string.
        for (const auto& mac : param.value("mac", json::array())) {
            const std::string text = mac.is_string() ? mac.get<std::string>() : std::string();
            result[text] = {{"sn", "SN-" + text},   {"left_mac", text},   {"right_mac", text},
                            {"left_sn", "L-" + text}, {"headset_type", "1"}, {"right_sn", "R-" + text}};
        }
        return Reply::success(result);
    }
    if (path == "user/login/scan/info")
        return Reply::success({{"code", 0}});
    if (path == "user/login/scan/uuid") {
        // A fresh login id for each code, as the server issues them.
        const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        return Reply::success({{"value", id}, {"type", "scan_login"}, {"expire", 300}});
    }
    if (path == "base/config/bizall")
        return Reply::success({{"user_config", {{"auto_backup", false}}}});
    if (path == "file/permission/apply") {
        return Reply::success({{"access_key_id", "fake-key-id"},
                               {"access_key_secret", "fake-key-secret"},
                               {"security_token", "fake-security-token"},
                               {"oss_endpoint", "http://127.0.0.1:1"},
                               {"oss_bucket", "fake-bucket"},
                               {"oss_object_key", param.value("file_path", std::string())}});
    }
    if (path == "trans/literalTranslation") {
        json translated = json::array();
        for (const auto& text : param.value("original_text_list", json::array()))
            translated.push_back("[" + param.value("tgt_language", std::string()) + "] "
                                 + (text.is_string() ? text.get<std::string>() : std::string()));
        return Reply::success({{"translate_text_list", translated}});
    }
    if (path == "transfer/detail")
        return Reply::success({{"record_id", param.value("record_id", std::string())}, {"text_section_list", json::array()}});
    if (path == "cloudspace/permission/apply") {
        // The space is named after the file: the object path and the id of the granted space.
        const json name = param.value("file_name", json());
        const std::string fileName = name.is_string() ? name.get<std::string>() : std::string();
        return Reply::success({{"file_path", "call_record/10001/" + fileName}, {"oss_id", "oss-" + fileName}});
    }
    // Only an integer upload_state of 0 gets a record. The record id is "cloud-" plus the app
    // record id, and update_time is call_record_time plus 60000. A missing or negative time counts
    // as 0, giving 60000.
    if (path == "transfer/upload/sync") {
        const json state = param.value("upload_state", json());
        if (!state.is_number_integer() || state.get<int64_t>() != 0)
            return Reply::success(json::object());
        const json id = param.value("app_record_id", json());
        const std::string appRecordId = id.is_string() ? id.get<std::string>() : std::string();
        const json time = param.value("call_record_time", json());
        const uint64_t recordTime = time.is_number_unsigned() ? time.get<uint64_t>() : 0;
        return Reply::success({{"record_id", "cloud-" + appRecordId}, {"update_time", recordTime + 60000}});
    }
    if (path == "transfer/list")
        return Reply::success({{"data_list", json::array()}});
    Reply reply;
    reply.desc = "成功";
    return reply;
}

// Drains every pending connection in one call, since a single signal can stand for several.
void FakeBusinessApi::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // A server holds only so many connections; more are closed at once.
        if (m_connections.size() >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        Connection& connection = m_connections[socket];
        connection.number = ++m_connectionCount;
        if (m_idleTimeout.count() > 0) {
            // Parented to the socket, so it goes away with it. onReadyRead restarts it on every
            // read, so it only fires after a full quiet interval.
            connection.idleTimer = new QTimer(socket);
            connection.idleTimer->setSingleShot(true);
            connection.idleTimer->setInterval(m_idleTimeout);
            connect(connection.idleTimer, &QTimer::timeout, socket, [socket] { socket->disconnectFromHost(); });
            connection.idleTimer->start();
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // The entry is erased on disconnect, which is why later code looks the socket up again
        // instead of keeping references.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.erase(socket);
            socket->deleteLater();
        });
    }
}

// Reads that arrive for a socket no longer in the map are ignored.
void FakeBusinessApi::onReadyRead(QTcpSocket* socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    found->second.buffer += socket->readAll();
    if (found->second.idleTimer != nullptr)
        found->second.idleTimer->start();
    // A client may pipeline many requests; each is taken in turn, without recursion.
    const QPointer<QTcpSocket> alive(socket);
    while (alive && m_connections.count(socket) != 0) {
        // Stops at the first incomplete or closed request; the unread remainder waits for the next
        // read.
        if (handleNextRequest(socket, m_connections[socket]) != Parsed::handled)
            break;
    }
    // What was taken is dropped once per read, not once per request.
    if (alive) {
        if (const auto connection = m_connections.find(socket); connection != m_connections.end()) {
            // Requests are parsed at an offset into the buffer. The handled prefix is cut off once
            // here rather than shifting the buffer after every pipelined request.
            connection->second.buffer.remove(0, connection->second.consumed);
            connection->second.consumed = 0;
        }
    }
}

// The path is decoded before the prefix test, so percent-encoded prefixes still match. Query
// values are decoded too, and a repeated name keeps its last value.
void FakeBusinessApi::parseTarget(RecordedRequest& request)
{
    const QUrl url(QString::fromStdString(request.target));
    const std::string path = url.path(QUrl::FullyDecoded).toStdString();
    if (path.rfind(kPrefix, 0) == 0)
        request.path = path.substr(std::string(kPrefix).size());
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        request.query[name.toStdString()] = value.toStdString();
}

std::optional<FakeBusinessApi::Reply> FakeBusinessApi::scriptedReply(const RecordedRequest& request) const
{
    if (const auto scripted = m_scripts.find(request.path); scripted != m_scripts.end())
        return scripted->second;
    return std::nullopt;
}

// The buffered bytes are discarded so nothing already received is parsed after the close.
void FakeBusinessApi::dropConnection(QTcpSocket* socket)
{
    // The server goes away mid-request: the connection closes with no answer at all.
    const auto found = m_connections.find(socket);
    if (found != m_connections.end()) {
        found->second.buffer.clear();
        found->second.consumed = 0;
    }
    socket->disconnectFromHost();
}

// Until the body is complete, the head is parsed again on every read and nothing is recorded. Only
// the beforeBody drop records a request earlier.
FakeBusinessApi::Parsed FakeBusinessApi::handleNextRequest(QTcpSocket* socket, Connection& connection)
{
    const QByteArray& buffer = connection.buffer;
    const qsizetype start = connection.consumed;
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n", start);
    if (headerEnd < 0) {
        if (buffer.size() - start > kMaxHeaderBytes) {
            respond(socket, 413, "header too large", false);
            return Parsed::closed;
        }
        return Parsed::incomplete;
    }
    // Lines are split on LF and trimmed, so both CRLF and bare LF heads parse.
    const QList<QByteArray> lines = buffer.mid(start, headerEnd - start).split('\n');
    RecordedRequest request;
    request.connection = connection.number;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // The request line must be exactly method, target and version; anything else is answered with
    // 400 and the connection is closed.
    if (requestLine.size() != 3) {
        respond(socket, 400, "bad request line", false);
        return Parsed::closed;
    }
    request.method = requestLine[0].toStdString();
    request.target = requestLine[1].toStdString();
    qsizetype contentLength = 0;
    int lengthHeaders = 0;
    bool keepAlive = true;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.emplace_back(name.toStdString(), value.toStdString());
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            ++lengthHeaders;
            bool ok = false;
            // -1 marks an unreadable or negative length, and -2 marks a Transfer-Encoding header.
            // Both are refused below.
            contentLength = value.toLongLong(&ok);
            if (!ok || contentLength < 0)
                contentLength = -1;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            contentLength = -2;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0 && value.toLower() == "close") {
            keepAlive = false;
        }
    }
    if (contentLength == -2 || lengthHeaders > 1 || contentLength < 0) {
        // Chunked or other encoded bodies get 411. Several Content-Length headers or a bad value
        // get 400.
        respond(socket, contentLength == -2 ? 411 : 400, "unsupported framing", false);
        return Parsed::closed;
    }
    if (contentLength > kMaxBodyBytes) {
        respond(socket, 413, "body too large", false);
        return Parsed::closed;
    }
    parseTarget(request);
    const std::optional<Reply> scripted = scriptedReply(request);
    // The scripted drop is taken as soon as the head is read. The request is recorded with an
    // empty body first, so tests can see it arrived.
    if (scripted && scripted->drop == Reply::Drop::beforeBody) {
        m_requests.push_back(request);
        dropConnection(socket);
        return Parsed::closed;
    }
    if (buffer.size() < headerEnd + 4 + contentLength)
        return Parsed::incomplete;
    request.rawBody = buffer.mid(headerEnd + 4, contentLength).toStdString();
    // Advances past this request so a pipelined next request starts right after its body.
    connection.consumed = headerEnd + 4 + contentLength;
    // The close request is passed to handleRequest as a marker header, which handleRequest removes
    // before recording.
    if (!keepAlive)
        request.headers.emplace_back("X-Fake-Close", "1");
    const QPointer<QTcpSocket> alive(socket);
    handleRequest(socket, std::move(request));
    // Reports closed when the socket died during handling or the client asked to close, which ends
    // the loop in onReadyRead.
    return alive && keepAlive ? Parsed::handled : Parsed::closed;
}

void FakeBusinessApi::handleRequest(QTcpSocket* socket, RecordedRequest request)
{
    const bool keepAlive = request.headerValues("X-Fake-Close").empty();
    std::erase_if(request.headers, [](const auto& header) { return header.first == "X-Fake-Close"; });

    // A missing or malformed "t" gives an empty key. The body then does not decrypt, and the
    // answer cannot be encrypted either.
    const std::vector<uint8_t> key = keyFor(m_keyPrefix, request.query["t"]);
    if (const auto cipher = strictBase64Decode(QByteArray::fromStdString(request.rawBody))) {
        if (const auto plain = decrypt(bytesOf(*cipher), key)) {
            // Parsing runs without exceptions. A body that decrypts but is not JSON leaves
            // decrypted false and body null.
            request.body = nlohmann::json::parse(plain->begin(), plain->end(), nullptr, false);
            request.decrypted = !request.body.is_discarded();
            if (!request.decrypted)
                request.body = nullptr;
        }
    }
    // Recorded before the answer is picked, so dropped and failed requests appear in requests() as
    // well.
    m_requests.push_back(request);

    Reply reply;
    // Precedence: script, then route (only for decrypted bodies), then the 100001 failure for
    // bodies that are not decrypted POSTs with a path, and otherwise the default reply with
    // numbered tokens.
    if (const auto scripted = scriptedReply(request))
        reply = *scripted;
    else if (const auto routed = m_routes.find(request.path); routed != m_routes.end() && request.decrypted)
        reply = routed->second(request.body.value("param", nlohmann::json::object()));
    else if (!request.decrypted || request.method != "POST" || request.path.empty())
        reply = Reply::failure("100001", "请求无法解析");
    else
        reply = numberedSignIn(request.path, defaultReply(request.path, request.body.value("param", nlohmann::json::object())));

    // Any drop still set here, normally afterBody, closes the connection with no answer.
    if (reply.drop != Reply::Drop::never) {
        dropConnection(socket);
        return;
    }

    QByteArray body;
    switch (reply.body) {
    case Reply::Body::junk:
        body = QByteArray::fromStdString(reply.text);
        break;
    case Reply::Body::plaintext:
    case Reply::Body::envelope:
    case Reply::Body::wrongKey: {
        const std::string plain = reply.body == Reply::Body::plaintext ? reply.text : reply.envelope().dump();
        std::vector<uint8_t> answerKey = key;
        if (reply.body == Reply::Body::wrongKey)
            answerKey = keyFor("WRONGKEY", "20000101000000");
        const auto cipher = encrypt(std::vector<uint8_t>(plain.begin(), plain.end()), answerKey);
        // When encryption fails, for example with an empty key, the answer body is empty.
        body = textOf(cipher.value_or(std::vector<uint8_t>())).toBase64();
        break;
    }
    }

    // A delayed answer is sent later only if the connection is still open. The keep-alive choice
    // is captured now, because the request is gone by then.
    if (reply.delay.count() > 0) {
        QPointer<QTcpSocket> target(socket);
        QTimer::singleShot(reply.delay, Qt::PreciseTimer, this, [this, target, status = reply.httpStatus, body, keepAlive] {
            if (target && m_connections.count(target.data()) != 0)
                respond(target.data(), status, body, keepAlive);
        });
        return;
    }
    respond(socket, reply.httpStatus, body, keepAlive);
}

// Every answer is labelled application/json, including junk text. Without keep-alive the socket is
// closed after the write, and Qt closes it only once the pending bytes are written.
void FakeBusinessApi::respond(QTcpSocket* socket, int status, const QByteArray& body, bool keepAlive)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + FakeHttpServer::reasonPhrase(status) + "\r\n";
    head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    socket->write(head + body);
    if (!keepAlive)
        socket->disconnectFromHost();
}

/*
 * Runs a small HTTP/1.x server on the loopback address for tests. Each accepted socket is kept in
 * m_connections with a byte buffer and a busy flag. readRequests parses one head plus its
 * Content-Length body at a time and passes it to the subclass's handle(). The subclass answers
 * with respond(), or with head(), writeRaw() and endResponse(); endResponse clears busy and either
 * closes the connection or schedules the next parse, so pipelined requests are served in turn. A
 * socket counts as live only while it is in the map.
 */
#include "fakes/FakeHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// A head larger than this with no blank line yet gets 413; connections beyond the cap are aborted
// on arrival.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr int kMaxConnections = 64;

} // namespace

// Names compare without regard to case, and the first match wins; an absent header gives nullopt.
std::optional<std::string> FakeHttpServer::Request::header(const std::string& name) const
{
    const QByteArray wanted = QByteArray::fromStdString(name);
    for (const auto& [key, value] : headers) {
        if (QByteArray::fromStdString(key).compare(wanted, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

FakeHttpServer::FakeHttpServer(qsizetype maxBodyBytes, QObject* parent)
    : QObject(parent)
    , m_maxBodyBytes(maxBodyBytes)
{
    // Also the backlog of connections waiting to be accepted.
    m_server.setMaxPendingConnections(kMaxConnections);
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    close();
}

bool FakeHttpServer::listen(uint16_t port)
{
    // Loopback only; port 0 lets the system choose, and port() then reports the chosen one.
    return m_server.listen(QHostAddress::LocalHost, port);
}

void FakeHttpServer::close()
{
    m_server.close();
    // Taken out of the map first, so isConnected() is false for these sockets in any timer still
    // pending.
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto& [socket, connection] : connections) {
        // Detaching the handlers keeps the disconnected lambda from touching the map while the
        // socket aborts.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

uint16_t FakeHttpServer::port() const
{
    return m_server.serverPort();
}

std::string FakeHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port());
}

const char* FakeHttpServer::reasonPhrase(int status)
{
    // Codes not listed get the generic phrase "Status".
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Always appends Content-Length and Connection after the caller's headers. For example, 404 with
// one Content-Type header and 9 body bytes gives a status line, that header, "Content-Length: 9",
// "Connection: close" and a blank line.
QByteArray FakeHttpServer::head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                                qsizetype contentLength, bool keepAlive)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " " + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers)
        text += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    text += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    text += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return text;
}

void FakeHttpServer::respond(QTcpSocket* socket, int status,
                             const std::vector<std::pair<std::string, std::string>>& headers, const QByteArray& body,
                             bool keepAlive)
{
    writeRaw(socket, head(status, headers, body.size(), keepAlive) + body);
    endResponse(socket, keepAlive);
}

void FakeHttpServer::writeRaw(QTcpSocket* socket, const QByteArray& bytes)
{
    // Bytes for a socket no longer tracked are discarded.
    if (isConnected(socket))
        socket->write(bytes);
}

void FakeHttpServer::endResponse(QTcpSocket* socket, bool keepAlive)
{
    // A socket already dropped or closed makes this a no-op.
    auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    found->second.busy = false;
    if (!keepAlive) {
        // A graceful close, so bytes already written are sent first; the disconnected handler then
        // removes the socket.
        socket->disconnectFromHost();
        return;
    }
    // A pipelined request may be waiting already; answer it from the event loop, not
    // from inside this answer.
    QPointer<QTcpSocket> target(socket);
    QTimer::singleShot(0, this, [this, target] {
        if (target)
            readRequests(target.data());
    });
}

// Unlike endResponse, abort() discards unsent bytes and resets the connection at once.
void FakeHttpServer::drop(QTcpSocket* socket)
{
    if (!isConnected(socket))
        return;
    m_connections.erase(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

bool FakeHttpServer::isConnected(QTcpSocket* socket) const
{
    return socket != nullptr && m_connections.count(socket) != 0;
}

void FakeHttpServer::onNewConnection()
{
    // Drains every pending connection; past the cap, the new sockets are aborted and never
    // tracked.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (m_connections.size() >= size_t(kMaxConnections)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections[socket] = Connection();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        // The socket is removed from the map when the peer goes, so later writes to it are
        // ignored.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.erase(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::refuse(QTcpSocket* socket, int status, const char* why)
{
    // Every refusal closes the connection, so the rest of the buffer is never parsed.
    respond(socket, status, {{"Content-Type", "text/plain"}}, why, false);
}

void FakeHttpServer::readRequests(QTcpSocket* socket)
{
    auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    Connection& connection = found->second;
    // Bytes are buffered even while an answer is pending; parsing resumes from endResponse's
    // timer.
    connection.buffer += socket->readAll();
    if (connection.busy)
        return;

    const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (connection.buffer.size() > kMaxHeadBytes)
            refuse(socket, 413, "head too large");
        return;
    }
    // Lines split on '\n' and are trimmed, which removes each line's '\r'.
    const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Needs exactly method, target and version, with a version beginning "HTTP/1.".
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(socket, 400, "bad request line");
        return;
    }
    Request request;
    request.method = requestLine[0].toStdString();
    request.target = requestLine[1].toStdString();
    // HTTP/1.0 defaults to close and later versions to keep-alive; a Connection header can
    // override either.
    request.keepAlive = requestLine[2] != "HTTP/1.0";
    qsizetype contentLength = 0;
    int lengthHeaders = 0;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A missing colon or an empty name rejects the whole request.
        if (colon <= 0) {
            refuse(socket, 400, "bad header line");
            return;
        }
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.emplace_back(name.toStdString(), value.toStdString());
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            ++lengthHeaders;
            bool ok = false;
            contentLength = value.toLongLong(&ok);
            if (!ok || contentLength < 0) {
                refuse(socket, 400, "bad Content-Length");
                return;
            }
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            // Any Transfer-Encoding counts as chunked and is refused below.
            chunked = true;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            if (value.toLower() == "close")
                request.keepAlive = false;
            else if (value.toLower() == "keep-alive")
                request.keepAlive = true;
        }
    }
    if (chunked) {
        refuse(socket, 411, "chunked bodies are not accepted");
        return;
    }
    // Two Content-Length headers are refused even when they agree.
    if (lengthHeaders > 1) {
        refuse(socket, 400, "more than one Content-Length");
        return;
    }
    if (contentLength > m_maxBodyBytes) {
        refuse(socket, 413, "body too large");
        return;
    }
    // Waits for the whole body: with the blank line at index 100 and a length of 50, 154 buffered
    // bytes are needed.
    if (connection.buffer.size() < headEnd + 4 + contentLength)
        return;
    request.body = connection.buffer.mid(headEnd + 4, contentLength);
    // Only this request is consumed; anything after it stays for the next parse.
    connection.buffer.remove(0, headEnd + 4 + contentLength);
    // The path is percent-decoded, and the query is dropped: "/a%20b.mp3?x=1" becomes "/a b.mp3".
    request.path = QUrl(QString::fromStdString(request.target)).path(QUrl::FullyDecoded).toStdString();
    // Set before handle(), so data arriving during the answer is only buffered, not parsed.
    connection.busy = true;
    handle(socket, request);
}

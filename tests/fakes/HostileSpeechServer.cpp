/*
 * A minimal WebSocket server on QTcpServer that does the handshake itself, sends "started", then
 * plays a per-connection script meant to strain a client: a few final results, one oversized
 * result, a fragmented message that never ends, or a timed flood of revisions. Incoming bytes wait
 * in the Connection's buffer until a whole handshake or frame is there. Only binary frames
 * (counted as audio) and close frames (echoed, then the socket closes) have any effect. Logs are
 * indexed by connection order, every access goes through m_mutex, and connection() returns a copy.
 * Connections are never removed from m_connections, so the raw pointers captured in lambdas stay
 * valid.
 */
#include "fakes/HostileSpeechServer.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <nlohmann/json.hpp>


// buffer holds bytes not yet parsed. hostileActive gates the continuation stream. floodSent counts
// flood results sent since floodStart.
struct HostileSpeechServer::Connection {
    size_t index = 0;
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    bool upgraded = false;
    Script script;
    QTimer* floodTimer = nullptr;
    std::chrono::steady_clock::time_point floodStart;
    uint64_t floodSent = 0;
    bool hostileActive = false;
};

namespace {

constexpr int kFloodTickMs = 5;
constexpr qint64 kChunk = 64 * 1024;
// Kept in the socket's write buffer while streaming, so that the server never holds more.
constexpr qint64 kHighWater = 256 * 1024;

// Builds an unmasked server frame header. Lengths under 126 fit in one byte, up to 0xFFFF use 126
// plus two big-endian bytes, and larger ones use 127 plus eight. For example, 1280 bytes gives
// 0x7E 0x05 0x00.
QByteArray frameHeader(uint8_t opcodeAndFin, uint64_t length)
{
    QByteArray header;
    header.append(char(opcodeAndFin));
    if (length < 126) {
        header.append(char(length));
    } else if (length <= 0xFFFF) {
        header.append(char(126));
        header.append(char(length >> 8));
        header.append(char(length & 0xFF));
    } else {
        header.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((length >> shift) & 0xFF));
    }
    return header;
}

} // namespace

HostileSpeechServer::HostileSpeechServer(QObject* parent)
    : QObject(parent)
    , m_server(this)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HostileSpeechServer::onNewConnection);
}

HostileSpeechServer::~HostileSpeechServer()
{
    // The sockets go with the listening server, after the connections they report to.
    for (const auto& connection : m_connections) {
        // Cuts every signal connection from the socket to this server, so no readyRead,
        // bytesWritten or disconnected lambda can reach a destroyed Connection.
        QObject::disconnect(connection->socket, nullptr, this, nullptr);
        if (connection->floodTimer != nullptr)
            connection->floodTimer->stop();
    }
}

bool HostileSpeechServer::listen()
{
    // Port 0 lets the system pick a free port. The chosen port is stored for url().
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return false;
    m_port = m_server.serverPort();
    return true;
}

std::string HostileSpeechServer::url() const
{
    return "ws://127.0.0.1:" + std::to_string(m_port);
}

size_t HostileSpeechServer::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return m_logs.size();
}

HostileSpeechServer::ConnectionLog HostileSpeechServer::connection(size_t index) const
{
    std::lock_guard lock(m_mutex);
    // An index out of range gives a default log rather than failing.
    return index < m_logs.size() ? m_logs[index] : ConnectionLog {};
}

std::string HostileSpeechServer::resultMessage(const std::string& text, uint64_t segmentId, bool final,
                                               int64_t beginMs, int64_t endMs)
{
    // One word per message. "we" is the span divided by ten, so 1000 to 1800 gives 80. The type is
    // "0" for final and "1" for partial.
    const nlohmann::json word = {{"cw", {{{"w", text}, {"wp", "n"}, {"rl", "0"}, {"wb", 0}, {"we", (endMs - beginMs) / 10}}}}};
    const nlohmann::json st = {{"bg", beginMs}, {"ed", endMs}, {"type", final ? "0" : "1"}, {"rt", {{{"ws", {word}}}}}};
    return nlohmann::json {{"action", "result"}, {"seg_id", segmentId}, {"cn", {{"st", st}}}}.dump();
}

void HostileSpeechServer::onNewConnection()
{
    // Drains every pending connection, since one signal can stand for several.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        {
            std::lock_guard lock(m_mutex);
            // The index is taken and the log appended under the same lock, so the index always
            // equals the log's position.
            connection->index = m_logs.size();
            m_logs.emplace_back();
        }
        const auto found = m_scripts.find(connection->index);
        // The script is chosen once, at accept time.
        connection->script = found != m_scripts.end() ? found->second : m_defaultScript;
        Connection* raw = connection.get();
        m_connections.push_back(std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadyRead(*raw); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, raw] { onBytesWritten(*raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, raw] {
            raw->hostileActive = false;
            if (raw->floodTimer != nullptr)
                raw->floodTimer->stop();
            std::lock_guard lock(m_mutex);
            m_logs[raw->index].disconnected = true;
        });
    }
}

void HostileSpeechServer::sendFrame(Connection& connection, uint8_t opcodeAndFin, const QByteArray& payload)
{
    connection.socket->write(frameHeader(opcodeAndFin, uint64_t(payload.size())));
    connection.socket->write(payload);
}

void HostileSpeechServer::onReadyRead(Connection& connection)
{
    connection.buffer += connection.socket->readAll();
    if (!connection.upgraded) {
        // Waits for the blank line that ends the request head. Bytes after it stay in the buffer
        // and are parsed as frames later in this same call.
        const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = connection.buffer.left(end);
        connection.buffer.remove(0, end + 4);
        QByteArray key;
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // The header name is matched case-insensitively.
            if (trimmed.toLower().startsWith("sec-websocket-key:"))
                key = trimmed.mid(int(sizeof("sec-websocket-key:") - 1)).trimmed();
        }
        // RFC 6455 acceptance value: base64 of SHA-1 over the key plus the fixed GUID. A client
        // rejects the upgrade without it.
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        connection.socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        connection.upgraded = true;
        // 0x81 is FIN plus the text opcode. "started" goes out right after the 101, before any
        // client frame, and then the script begins.
        sendFrame(connection, 0x81, R"({"action":"started","sessionId":"hostile","contextId":""})");
        {
            std::lock_guard lock(m_mutex);
            m_logs[connection.index].started = true;
        }
        play(connection);
    }
    // The client's frames are masked; only their kind matters here.
    for (;;) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(connection.buffer.constData());
        const qsizetype size = connection.buffer.size();
        if (size < 2)
            return;
        const uint8_t opcode = bytes[0] & 0x0F;
        uint64_t length = bytes[1] & 0x7F;
        qsizetype at = 2;
        // A length code of 126 means a 16-bit length follows, and 127 means a 64-bit one, both
        // big-endian.
        if (length == 126) {
            if (size < 4)
                return;
            length = (uint64_t(bytes[2]) << 8) | bytes[3];
            at = 4;
        } else if (length == 127) {
            if (size < 10)
                return;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | bytes[2 + i];
            at = 10;
        }
        const bool masked = (bytes[1] & 0x80) != 0;
        const qsizetype maskAt = at;
        if (masked)
            at += 4;
        // Waits until the mask key and the whole payload have arrived.
        if (uint64_t(size - at) < length)
            return;
        QByteArray payload = connection.buffer.mid(at, qsizetype(length));
        if (masked) {
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ bytes[maskAt + (i % 4)]);
        }
        connection.buffer.remove(0, at + qsizetype(length));
        // Opcode 2 (binary) counts as audio. Text, ping and continuation frames are consumed and
        // ignored.
        if (opcode == 0x2) {
            std::lock_guard lock(m_mutex);
            ++m_logs[connection.index].audioFrames;
        } else if (opcode == 0x8) {
            // The status code is the first two payload bytes, big-endian. An empty close payload
            // is logged as 1005, which RFC 6455 uses for "no status".
            const int code = payload.size() >= 2 ? (uint8_t(payload[0]) << 8) | uint8_t(payload[1]) : 1005;
            {
                std::lock_guard lock(m_mutex);
                m_logs[connection.index].closeCodeReceived = code;
            }
            connection.hostileActive = false;
            // Echoes the status code in a close frame, then disconnects. Any later bytes are left
            // unparsed.
            sendFrame(connection, 0x88, payload.left(2));
            connection.socket->disconnectFromHost();
            return;
        }
    }
}

void HostileSpeechServer::play(Connection& connection)
{
    const Script& script = connection.script;
    switch (script.kind) {
    case Script::Kind::results: {
        // Segment n spans n*1000 to n*1000+800 ms, so the second text goes out as segment 2, 2000
        // to 2800.
        uint64_t segment = 1;
        for (const auto& text : script.finalTexts) {
            sendFrame(connection, 0x81, QByteArray::fromStdString(resultMessage(text, segment, true, int64_t(segment) * 1000,
                                                                                 int64_t(segment) * 1000 + 800)));
            ++segment;
            std::lock_guard lock(m_mutex);
            ++m_logs[connection.index].resultsSent;
        }
        break;
    }
    case Script::Kind::oversizedResult: {
        // A well-formed result whose one word is as long as the message must be.
        const std::string shell = resultMessage("", 1, true, 0, 1000);
        // The +5 skips past `"w":"` to where the empty word sits. The padding makes the message
        // exactly messageBytes long when that exceeds the shell. Otherwise the shell goes out
        // unchanged. The 'x' filler needs no JSON escaping.
        const size_t wordAt = shell.find("\"w\":\"") + 5;
        const size_t fill = script.messageBytes > shell.size() ? script.messageBytes - shell.size() : 0;
        QByteArray message = QByteArray::fromStdString(shell.substr(0, wordAt));
        message.append(QByteArray(qsizetype(fill), 'x'));
        message.append(QByteArray::fromStdString(shell.substr(wordAt)));
        sendFrame(connection, 0x81, message);
        std::lock_guard lock(m_mutex);
        m_logs[connection.index].hostileBytesWritten = uint64_t(message.size());
        break;
    }
    case Script::Kind::endlessContinuation:
        connection.hostileActive = true;
        // 0x01 is the text opcode without FIN. It opens a message that onBytesWritten continues
        // with opcode-0 frames and never completes.
        sendFrame(connection, 0x01, R"({"action":"result","x":")");
        onBytesWritten(connection);
        break;
    case Script::Kind::flood:
        connection.floodTimer = new QTimer(connection.socket);
        connection.floodTimer->setTimerType(Qt::PreciseTimer);
        connection.floodTimer->setInterval(kFloodTickMs);
        connection.floodStart = std::chrono::steady_clock::now();
        // Captures the Connection by reference, which stays valid because m_connections owns it.
        connect(connection.floodTimer, &QTimer::timeout, this, [this, &connection] { floodTick(connection); });
        connection.floodTimer->start();
        break;
    }
}

void HostileSpeechServer::onBytesWritten(Connection& connection)
{
    if (!connection.hostileActive || connection.socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Continuation frames (opcode 0, no FIN) as fast as the client takes them.
    while (connection.socket->bytesToWrite() < kHighWater) {
        sendFrame(connection, 0x00, QByteArray(kChunk, 'y'));
        std::lock_guard lock(m_mutex);
        m_logs[connection.index].hostileBytesWritten += uint64_t(kChunk);
    }
}

void HostileSpeechServer::floodTick(Connection& connection)
{
    const Script& script = connection.script;
    const auto elapsed = std::chrono::steady_clock::now() - connection.floodStart;
    const bool last = elapsed >= script.floodFor;
    const auto due = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::min<std::chrono::steady_clock::duration>(elapsed, script.floodFor)).count())
        * uint64_t(script.resultsPerSecond) / 1000;
    // Each sentence gets revisionsPerSentence partials and then one final. With 2 revisions,
    // floodSent 0 and 1 are partials of sentence 0, 2 is its final, and 3 starts sentence 1.
    const uint64_t perSentence = uint64_t(script.revisionsPerSentence) + 1;
    size_t sent = 0;
    while (connection.floodSent < due) {
        const uint64_t sentence = connection.floodSent / perSentence;
        const uint64_t step = connection.floodSent % perSentence;
        const bool final = step + 1 == perSentence;
        // Each revision adds a word; the final result ends the sentence with a full stop.
        std::string text;
        // The text grows by one "字词" per step: step 0 has one, and step 2 has three plus the full
        // stop when it is the final.
        for (uint64_t i = 0; i <= step; ++i)
            text += "字词";
        if (final)
            text += "。";
        // Sentence k spans k*400 to k*400+300 ms and is sent as segment k+1.
        const auto begin = int64_t(sentence) * 400;
        sendFrame(connection, 0x81,
                  QByteArray::fromStdString(resultMessage(text, sentence + 1, final, begin, begin + 300)));
        ++connection.floodSent;
        ++sent;
    }
    {
        std::lock_guard lock(m_mutex);
        m_logs[connection.index].resultsSent += sent;
    }
    // The last tick has already sent everything due up to floodFor. The timer then stops, so
    // floodFinished is emitted once per connection.
    if (last) {
        connection.floodTimer->stop();
        emit floodFinished(connection.index);
    }
}

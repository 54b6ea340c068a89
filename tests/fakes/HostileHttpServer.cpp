/*
 * Answers each request with one of three bodies too large or too slow to take, and keeps the
 * server's own queue small by refilling only as the socket drains. handle() writes the head and
 * starts the chosen pattern. feed() tops the socket's write buffer up to kHighWater, either with
 * the rest of a declared body (counted per socket in a dynamic property) or with more chunks, and
 * bytesWritten calls it again. startBlast() instead sends chunks from a thread on a duplicated
 * descriptor. That thread also adds to the byte count, so both counters are atomic.
 */
#include "fakes/HostileHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr qint64 kChunk = 64 * 1024;
// What stays in the socket's write buffer at most while a body streams.
constexpr qint64 kHighWater = 256 * 1024;
// Holds the declared-body bytes already queued on a socket, so that several connections can stream
// their bodies at the same time.
const char* const kSentProperty = "hostileSent";

} // namespace

HostileHttpServer::HostileHttpServer(Answer answer, QObject* parent)
    : FakeHttpServer(1024 * 1024, parent)
    , m_answer(answer)
{
}

HostileHttpServer::~HostileHttpServer()
{
    {
        // Shutting the descriptors down makes any blocked or polling send fail, so every blast
        // loop returns and the joins below finish.
        std::lock_guard lock(m_blastMutex);
        for (const int descriptor : m_blastDescriptors)
            ::shutdown(descriptor, SHUT_RDWR);
    }
    for (auto& thread : m_blasts)
        thread.join();
}

void HostileHttpServer::handle(QTcpSocket* socket, const Request&)
{
    QPointer<QTcpSocket> guard(socket);
    connect(socket, &QTcpSocket::disconnected, this, [this, guard] {
        // Only a complete declared body sets "hostileDone" before disconnecting. An endless or
        // dribbled body never sets it, so every hang-up on those counts as abandoned.
        if (guard && guard->property("hostileDone").toBool() == false)
            ++m_abandoned;
    });
    switch (m_answer) {
    case Answer::hugeDeclared:
        writeRaw(socket, head(200, {{"Content-Type", "text/plain"}}, qsizetype(bodyBytes), false));
        socket->setProperty(kSentProperty, QVariant::fromValue<qulonglong>(0));
        // bytesWritten fires as queued bytes leave the socket, which paces the body to the
        // client's reading.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, guard] {
            if (guard)
                feed(guard);
        });
        feed(socket);
        break;
    case Answer::endlessChunked:
        if (blast) {
            startBlast(socket);
            break;
        }
        writeRaw(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n");
        connect(socket, &QTcpSocket::bytesWritten, this, [this, guard] {
            if (guard)
                feed(guard);
        });
        feed(socket);
        break;
    case Answer::dribble: {
        writeRaw(socket, head(200, {{"Content-Type", "text/plain"}}, 1000, false));
        // The timer is a child of the socket, so it goes when the socket is deleted. The guard
        // stops writes after the connection has ended.
        auto* timer = new QTimer(socket);
        timer->setInterval(dribbleInterval);
        connect(timer, &QTimer::timeout, this, [this, guard] {
            if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                return;
            guard->write("A");
            ++m_written;
        });
        timer->start();
        break;
    }
    }
}

void HostileHttpServer::feed(QTcpSocket* socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Starting from an empty queue with 64 KiB chunks, this queues chunks at 0, 64, 128 and 192
    // KiB pending, then stops at 256 KiB.
    while (socket->bytesToWrite() < kHighWater) {
        if (m_answer == Answer::hugeDeclared) {
            const auto sent = socket->property(kSentProperty).toULongLong();
            if (sent >= bodyBytes) {
                socket->setProperty("hostileDone", true);
                socket->disconnectFromHost();
                return;
            }
            // The last piece is cut to what remains: a 100000-byte body goes out as 65536 bytes,
            // then 34464.
            const qint64 size = qint64(std::min<uint64_t>(uint64_t(kChunk), bodyBytes - sent));
            socket->write(QByteArray(size, 'A'));
            socket->setProperty(kSentProperty, QVariant::fromValue<qulonglong>(sent + uint64_t(size)));
            m_written += uint64_t(size);
        } else {
            const qint64 size = qint64(chunkBytes);
            // The size line is hexadecimal, as chunked encoding requires, so 64 KiB gives "10000".
            // m_written counts only the data, not the framing.
            socket->write(QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'A') + "\r\n");
            m_written += uint64_t(size);
        }
    }
}

void HostileHttpServer::startBlast(QTcpSocket* socket)
{
    // The blast writes on a descriptor of its own; the socket object still sees the client
    // hang up, and counts it.
    const int descriptor = ::dup(int(socket->socketDescriptor()));
    // The duplicate refers to the same connection, so the thread can write after the QTcpSocket's
    // own descriptor is closed. If dup fails, no blast starts.
    if (descriptor < 0)
        return;
    std::lock_guard lock(m_blastMutex);
    m_blastDescriptors.push_back(descriptor);
    const qint64 size = qint64(chunkBytes);
    const QByteArray chunk = QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'A') + "\r\n";
    // The chunk is captured by value, so the thread owns its own copy.
    m_blasts.emplace_back([this, descriptor, chunk, size] {
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
        // The descriptor is the socket object's, non-blocking: a full send buffer waits here.
        const auto sendAll = [descriptor](const QByteArray& bytes) {
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t sent = ::send(descriptor, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
                if (sent > 0) {
                    at += sent;
                    continue;
                }
                // Waits up to 100 ms for room, then retries. Any other error, such as the peer
                // closing or the destructor's shutdown, ends the blast.
                if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    pollfd writable {descriptor, POLLOUT, 0};
                    ::poll(&writable, 1, 100);
                    continue;
                }
                return false;
            }
            return true;
        };
        if (sendAll(head)) {
            while (sendAll(chunk))
                m_written += uint64_t(size);
        }
        ::close(descriptor);
    });
}

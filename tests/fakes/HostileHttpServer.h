#pragma once

#include "fakes/FakeHttpServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>

// An HTTP server that answers every request with a body no client should take whole:
// a declared body of hundreds of megabytes, a body of chunks without end, or a body
// that trickles one byte at a time. Bodies are written only as fast as the client reads
// them, so the server itself holds little. Listens on 127.0.0.1 only.
class HostileHttpServer : public FakeHttpServer {
    Q_OBJECT
public:
    enum class Answer {
        hugeDeclared,  // 200 with a Content-Length of `bodyBytes`, all of it sent
        endlessChunked, // 200, chunked, chunks for ever
        dribble,        // 200 with a small Content-Length, one byte per `dribbleInterval`
    };

    explicit HostileHttpServer(Answer answer, QObject* parent = nullptr);

    uint64_t bodyBytes = 300ull * 1024 * 1024;
    std::chrono::milliseconds dribbleInterval {5000};

    // Body bytes written so far, over all requests.
    uint64_t bodyBytesWritten() const { return m_written; }
    // Connections the client closed while the body was still being sent.
    int abandoned() const { return m_abandoned; }

protected:
    void handle(QTcpSocket* socket, const Request& request) override;

private:
    void feed(QTcpSocket* socket);

    Answer m_answer;
    std::atomic<uint64_t> m_written {0};
    std::atomic<int> m_abandoned {0};
};

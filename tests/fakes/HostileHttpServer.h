#pragma once

#include "fakes/FakeHttpServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// An HTTP server that answers every request with a body no client should take whole:
// a declared body of hundreds of megabytes, a body of chunks without end, or a body
// that trickles one byte at a time. Bodies are written only as fast as the client reads
// them, so the server itself holds little. Listens on 127.0.0.1 only.
//
// Written through the event loop, a body comes only while the test's thread runs it. A
// server elsewhere sends as fast as the client's side of the connection takes the bytes:
// with `blast` set, chunks without end are sent that way, from a thread of their own with
// blocking writes.
class HostileHttpServer : public FakeHttpServer {
    Q_OBJECT
public:
    enum class Answer {
        hugeDeclared,  // 200 with a Content-Length of `bodyBytes`, all of it sent
        endlessChunked, // 200, chunked, chunks for ever
        dribble,        // 200 with a small Content-Length, one byte per `dribbleInterval`
    };

    explicit HostileHttpServer(Answer answer, QObject* parent = nullptr);
    ~HostileHttpServer() override;

    uint64_t bodyBytes = 300ull * 1024 * 1024;
    // The size of each chunk of a body of chunks without end, and whether they are blasted.
    uint64_t chunkBytes = 64 * 1024;
    bool blast = false;
    std::chrono::milliseconds dribbleInterval {5000};

    // Body bytes written so far, over all requests.
    uint64_t bodyBytesWritten() const { return m_written; }
    // Connections the client closed while the body was still being sent.
    int abandoned() const { return m_abandoned; }

protected:
    void handle(QTcpSocket* socket, const Request& request) override;

private:
    void feed(QTcpSocket* socket);
    void startBlast(QTcpSocket* socket);

    Answer m_answer;
    std::atomic<uint64_t> m_written {0};
    std::atomic<int> m_abandoned {0};
    std::mutex m_blastMutex;
    std::vector<int> m_blastDescriptors;
    std::vector<std::thread> m_blasts;
};

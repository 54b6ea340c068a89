#pragma once

#include "fakes/FakeHttpServer.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A file server on 127.0.0.1 for audio downloads. GET answers 200 with the whole file,
// or 206 with Content-Range for "Range: bytes=a-" and "bytes=a-b"; a range that starts at
// or past the end gets 416. It can be told to ignore Range (200 with the whole body), to
// answer 404 or 416, to close the connection half way through the body (also with no
// length given), or to trickle the body in small pieces.
class FakeDownloadServer : public FakeHttpServer {
    Q_OBJECT
public:
    enum class Mode {
        normal,
        ignoreRange,         // 200 and the whole file, whatever Range says
        notFound,            // 404 for everything
        rangeNotSatisfiable, // 416 for every request with Range; others as normal
        dropHalfway,         // the head promises the whole answer, half the body comes, then the connection closes
        trickle,             // the body in small pieces with a pause between them
        // 200 with no Content-Length, the body ended by closing the connection cleanly
        // after a third of it, as a server or proxy cut short does: nothing in the
        // answer itself shows that it is short.
        shortWithoutLength,
    };

    struct Served {
        std::string method;
        std::string path;
        std::optional<std::string> range;
        std::optional<std::string> acceptEncoding;
        int status = 0;
        qsizetype bodyBytes = 0; // what the answer's body was to hold
    };

    explicit FakeDownloadServer(QObject* parent = nullptr);

    void setFile(const std::string& path, QByteArray bytes);
    // Looked up for paths without a file of their own (the object store's objects, say).
    void setSource(std::function<std::optional<QByteArray>(const std::string& path)> source);
    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;

    void setMode(Mode mode) { m_mode = mode; }
    void setTrickle(qsizetype pieceBytes, std::chrono::milliseconds pause);

    const std::vector<Served>& requests() const { return m_requests; }

protected:
    void handle(QTcpSocket* socket, const Request& request) override;

private:
    void trickle(QTcpSocket* socket, QByteArray rest, bool keepAlive);

    std::map<std::string, QByteArray> m_files;
    std::function<std::optional<QByteArray>(const std::string&)> m_source;
    Mode m_mode = Mode::normal;
    qsizetype m_pieceBytes = 512;
    std::chrono::milliseconds m_pause{20};
    std::vector<Served> m_requests;
};

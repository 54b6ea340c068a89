/*
 * Serves test downloads over FakeHttpServer's request parsing. Each GET is recorded as a Served
 * entry. Its bytes come from the file set for that path, or else from the source callback, and a
 * parsable Range header narrows the body to a 206 slice. The current Mode then picks how the
 * answer is sent: whole through respond(), half and then dropped, a third with no length and then
 * closed, or in pieces through trickle(), which reschedules itself on a timer until the body is
 * spent.
 */
#include "fakes/FakeDownloadServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <charconv>

namespace {

// A parsed range: first is the offset of the first byte, and last is the inclusive end, left empty
// for the open form "bytes=a-".
struct ByteRange {
    qsizetype first = 0;
    std::optional<qsizetype> last;
};

// "bytes=a-" or "bytes=a-b"; anything else (suffix ranges, lists) is ignored as servers may.
std::optional<ByteRange> parseRange(const std::string& value)
{
    const std::string prefix = "bytes=";
    // rfind at position 0 is a starts-with test.
    if (value.rfind(prefix, 0) != 0)
        return std::nullopt;
    const std::string rangeText = value.substr(prefix.size());
    const auto dash = rangeText.find('-');
    // A dash at index 0 is a suffix range such as "bytes=-500", and any comma means a list; both
    // are refused.
    if (dash == std::string::npos || dash == 0 || rangeText.find(',') != std::string::npos)
        return std::nullopt;
    ByteRange range;
    long long first = 0;
    // The number must use every character before the dash, so "bytes=1x-9" fails because parsing
    // stops at the x.
    if (std::from_chars(rangeText.data(), rangeText.data() + dash, first).ptr != rangeText.data() + dash || first < 0)
        return std::nullopt;
    range.first = qsizetype(first);
    // With nothing after the dash, as in "bytes=5-", last stays empty and means "to the end".
    if (dash + 1 < rangeText.size()) {
        long long last = 0;
        const char* begin = rangeText.data() + dash + 1;
        const char* end = rangeText.data() + rangeText.size();
        // A reversed range such as "bytes=9-3" gives nullopt, which handle() treats as no range:
        // 200 with the whole file.
        if (std::from_chars(begin, end, last).ptr != end || last < first)
            return std::nullopt;
        range.last = qsizetype(last);
    }
    return range;
}

} // namespace

// Request bodies are capped at 64 KiB; a larger Content-Length is refused with 413 by the base
// class.
FakeDownloadServer::FakeDownloadServer(QObject* parent)
    : FakeHttpServer(64 * 1024, parent)
{
}

// Replaces any bytes already set for the path.
void FakeDownloadServer::setFile(const std::string& path, QByteArray bytes)
{
    m_files[path] = std::move(bytes);
}

void FakeDownloadServer::setSource(std::function<std::optional<QByteArray>(const std::string& path)> source)
{
    // Consulted only for paths that have no file set, and only when it is set.
    m_source = std::move(source);
}

std::string FakeDownloadServer::url(const std::string& path) const
{
    return baseUrl() + path;
}

void FakeDownloadServer::setTrickle(qsizetype pieceBytes, std::chrono::milliseconds pause)
{
    // Clamped to at least one byte so each trickle step makes progress; 0 becomes 1.
    m_pieceBytes = std::max<qsizetype>(1, pieceBytes);
    m_pause = pause;
}

void FakeDownloadServer::handle(QTcpSocket* socket, const Request& request)
{
    // Recorded before any check, so refused requests (405, 404, 416) also appear in requests().
    Served& served = m_requests.emplace_back();
    served.method = request.method;
    served.path = request.path;
    served.range = request.header("Range");
    served.acceptEncoding = request.header("Accept-Encoding");
    const bool keepAlive = request.keepAlive;

    // Sets the recorded status and sends the text as a text/plain body, along with any extra
    // headers.
    auto fail = [&](int status, const char* text, std::vector<std::pair<std::string, std::string>> headers = {}) {
        served.status = status;
        headers.emplace_back("Content-Type", "text/plain");
        respond(socket, status, headers, text, keepAlive);
    };
    if (request.method != "GET")
        return fail(405, "method not allowed");
    std::optional<QByteArray> file;
    if (const auto found = m_files.find(request.path); found != m_files.end())
        file = found->second;
    else if (m_source)
        file = m_source(request.path);
    // notFound answers 404 even for paths that have a file.
    if (m_mode == Mode::notFound || !file)
        return fail(404, "not found");

    const qsizetype size = file->size();
    int status = 200;
    qsizetype first = 0;
    // For an empty file, last is -1 and the body length below comes to 0.
    qsizetype last = size - 1;
    // Audio, unless the path names a page or a feed (the demo serves those too).
    const auto endsWith = [&](const std::string& suffix) {
        return request.path.size() >= suffix.size()
            && request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    const std::string type = endsWith("/") || endsWith(".html") ? "text/html; charset=utf-8"
                             : endsWith(".xml")                 ? "application/xml"
                                                                : "audio/mpeg";
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", type}, {"Accept-Ranges", "bytes"}};
    // Without a Range header, or in ignoreRange mode, the answer stays 200 with the whole file.
    if (served.range && m_mode != Mode::ignoreRange) {
        const auto range = parseRange(*served.range);
        if (m_mode == Mode::rangeNotSatisfiable || (range && range->first >= size))
            return fail(416, "range not satisfiable", {{"Content-Range", "bytes */" + std::to_string(size)}});
        if (range) {
            status = 206;
            first = range->first;
            // The end is clamped to the file: with size 1000, "bytes=200-5000" gives "bytes
            // 200-999/1000" and an 800-byte body.
            last = std::min(size - 1, range->last.value_or(size - 1));
            headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/"
                                     + std::to_string(size));
        }
    }
    const QByteArray body = file->mid(first, last - first + 1);
    served.status = status;
    // The length the head promises; dropHalfway and shortWithoutLength send less than this.
    served.bodyBytes = last - first + 1;

    switch (m_mode) {
    case Mode::dropHalfway: {
        // The head still declares the full length, but only body.size()/2 bytes follow: of 801
        // bytes, 400 are sent.
        writeRaw(socket, head(status, headers, body.size(), keepAlive) + body.left(body.size() / 2));
        // The socket may be deleted within the 50 ms; the QPointer turns that into a no-op.
        QPointer<QTcpSocket> target(socket);
        // Let the half reach the client before the connection goes.
        QTimer::singleShot(50, this, [this, target] {
            if (target)
                drop(target.data());
        });
        return;
    }
    case Mode::shortWithoutLength: {
        // Written by hand because head() always adds Content-Length. Range and status are ignored,
        // so a ranged request is also recorded as 200.
        QByteArray text = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n";
        served.status = 200;
        writeRaw(socket, text + file->left(size / 3));
        // Passing false closes the connection after the third is written, which is the only sign
        // of the end.
        return endResponse(socket, false);
    }
    case Mode::trickle:
        // The head carries the full body length, and trickle() then sends the body in pieces.
        writeRaw(socket, head(status, headers, body.size(), keepAlive));
        return trickle(socket, body, keepAlive);
    default:
        // Also reached in rangeNotSatisfiable mode by requests without Range.
        return respond(socket, status, headers, body, keepAlive);
    }
}

// Sends one piece of m_pieceBytes, then schedules itself with the remainder after m_pause. A
// 1200-byte body in 512-byte pieces goes out as 512, 512 and 176, and the next call, finding
// nothing left, ends the response.
void FakeDownloadServer::trickle(QTcpSocket* socket, QByteArray rest, bool keepAlive)
{
    // Stops as soon as the socket has left the server's connections, for example when the client
    // disconnected.
    if (!isConnected(socket))
        return;
    if (rest.isEmpty())
        return endResponse(socket, keepAlive);
    writeRaw(socket, rest.left(m_pieceBytes));
    rest.remove(0, m_pieceBytes);
    QPointer<QTcpSocket> target(socket);
    QTimer::singleShot(m_pause, this, [this, target, rest, keepAlive] {
        if (target)
            trickle(target.data(), rest, keepAlive);
    });
}

/*
 * Drives the fake download server and fake object store over raw TCP to check their HTTP handling:
 * pipelined requests answered in order with byte ranges, malformed or chunked requests refused
 * with an error status and a closed connection, and a PUT without a signature refused. RawClient
 * collects every byte received and notes the disconnect, and each test waits on that buffer
 * through the event loop.
 */
#include "fakes/FakeDownloadServer.h"
#include "fakes/FakeObjectStore.h"
#include "support/TestSupport.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// Talks raw HTTP to a fake on the same thread: writes, then runs the event loop until
// the condition holds on what came back.
class RawClient {
public:
    explicit RawClient(uint16_t port)
    {
        m_socket.connectToHost("127.0.0.1", port);
        // Appends rather than replaces, so a condition sees everything since connecting; the
        // disconnected flag lets a test wait for the server to close.
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
    }
    void send(const QByteArray& bytes) { m_socket.write(bytes); }
    bool waitFor(const std::function<bool(const QByteArray&)>& condition)
    {
        // Re-checks the condition against the whole buffer as the loop turns, and returns false if
        // it never holds before processEventsUntil gives up.
        return testsupport::processEventsUntil([&] { return condition(m_received); });
    }
    const QByteArray& received() const { return m_received; }
    bool closed() const { return m_closed; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_closed = false;
};

} // namespace

TEST(FakeCloudServers, AnswerPipelinedRequestsInOrder)
{
    FakeDownloadServer files;
    ASSERT_TRUE(files.listen());
    files.setFile("/a.mp3", "first-body");
    files.setFile("/b.mp3", "second-body");
    RawClient client(files.port());
    client.send("GET /a.mp3 HTTP/1.1\r\nHost: x\r\n\r\nGET /b.mp3 HTTP/1.1\r\nHost: x\r\nRange: bytes=7-10\r\n\r\n");
    ASSERT_TRUE(client.waitFor([](const QByteArray& r) { return r.endsWith("body") && r.count("HTTP/1.1") == 2; }));
    const QByteArray& answer = client.received();
    // The first body must come before the second status line, which shows the answers keep request
    // order.
    EXPECT_LT(answer.indexOf("first-body"), answer.indexOf("HTTP/1.1 206"));
    // The second request asks for bytes 7 to 10 of the 11-byte "second-body", which are "body",
    // hence 206 and the total of 11 after the slash.
    EXPECT_TRUE(answer.contains("Content-Range: bytes 7-10/11\r\n"));
    EXPECT_TRUE(answer.endsWith("\r\n\r\nbody"));
}

TEST(FakeCloudServers, RefuseGarbageAndChunkedBodiesAndClose)
{
    struct Case {
        const char* request;
        const char* status;
    };
    const Case cases[] = {
        {"\x16\x03\x01 not http at all\r\n\r\n", "HTTP/1.1 400"},
        {"PUT /b/k HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "HTTP/1.1 411"},
        {"PUT /b/k HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", "HTTP/1.1 400"},
        {"PUT /b/k HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400"},
    };
    FakeObjectStore store;
    ASSERT_TRUE(store.listen());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        RawClient client(store.port());
        client.send(c.request);
        // Each refusal must also close the connection, so the wait is on the close rather than on
        // the status line.
        ASSERT_TRUE(client.waitFor([&](const QByteArray&) { return client.closed(); }));
        EXPECT_TRUE(client.received().startsWith(c.status)) << client.received().toStdString();
    }
    EXPECT_EQ(store.objectCount(), 0u);
}

TEST(FakeCloudServers, ObjectStoreRefusesAnUnsignedPut)
{
    FakeObjectStore store;
    ASSERT_TRUE(store.listen());
    store.issueCredentials("k.mp3");
    RawClient client(store.port());
    client.send("PUT /sonquill-records/k.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc");
    // issueCredentials hands out credentials, but this PUT carries no Authorization header;
    // waiting for the closing Error tag means the whole XML body has arrived.
    ASSERT_TRUE(client.waitFor([](const QByteArray& r) { return r.contains("</Error>"); }));
    EXPECT_TRUE(client.received().startsWith("HTTP/1.1 403"));
    EXPECT_TRUE(client.received().contains("<Code>AccessDenied</Code>"));
    EXPECT_EQ(store.objectCount(), 0u);
}

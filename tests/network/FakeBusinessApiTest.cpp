// The fake business API itself must stand up to what a misbehaving client does, since
// fake-cloud offers it to anyone: many pipelined requests, idle and surplus connections.
#include "fakes/FakeBusinessApi.h"
#include "support/TestSupport.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

// Each test works on one connection except the second, so the server's answers and its connection
// bookkeeping can be checked from outside.
TEST(FakeBusinessApiServer, AnswersManyPipelinedRequestsOnOneConnectionInOrder)
{
    FakeBusinessApi server("k3yPr3f1");
    ASSERT_TRUE(server.listen());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(testsupport::scaledMs(5000)));

    constexpr int kRequests = 20000;
    QByteArray burst;
    for (int i = 0; i < kRequests; ++i)
        burst += "POST /clientbizservice/p" + QByteArray::number(i) + "?t=x HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab";
    client.write(burst);

    qsizetype answers = 0;
    QByteArray pending;
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] {
            static const QByteArray marker = "HTTP/1.1 200";
            pending += client.readAll();
            // Counts whole status lines, then drops everything up to the end of the last one, so
            // none is counted twice and a marker split across reads waits in pending for its rest.
            // E.g. pending "...HTTP/1.1 200 OK...HTTP/1.1 2" counts one and keeps " OK...HTTP/1.1
            // 2".
            const qsizetype last = pending.lastIndexOf(marker);
            if (last >= 0) {
                answers += pending.count(marker);
                pending.remove(0, last + marker.size());
            }
            return answers >= kRequests;
        },
        120s));
    ASSERT_EQ(server.requests().size(), size_t(kRequests));
    EXPECT_EQ(server.requests().front().path, "p0");
    EXPECT_EQ(server.requests().back().path, "p" + std::to_string(kRequests - 1));
    // Equal connection ids on the first and last recorded request show both arrived over the same
    // client socket.
    EXPECT_EQ(server.requests().back().connection, server.requests().front().connection);
}

TEST(FakeBusinessApiServer, ClosesIdleConnectionsAndCapsHowManyItHolds)
{
    FakeBusinessApi server("k3yPr3f1");
    server.setIdleTimeout(1500ms);
    ASSERT_TRUE(server.listen());

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // Six more than the cap, each connected and settled before the next, so the server must close
    // the ones past the cap.
    for (size_t i = 0; i < FakeBusinessApi::kMaxConnections + 6; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, server.port());
        // Surplus connections are closed at once; the rest stay.
        QTcpSocket* client = clients.back().get();
        ASSERT_TRUE(testsupport::processEventsUntil([&] {
            return client->state() == QAbstractSocket::ConnectedState
                || client->state() == QAbstractSocket::UnconnectedState;
        }));
    }
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return server.openConnectionCount() == FakeBusinessApi::kMaxConnections; }, 1000ms))
        << server.openConnectionCount();
    // Runs the event loop for 100 ms with a condition that never holds, giving the server time to
    // close too many; the count must still sit at the cap, well short of the 1500 ms idle timeout.
    testsupport::processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(server.openConnectionCount(), FakeBusinessApi::kMaxConnections);

    // Nobody sends anything: every connection is closed after the idle time.
    EXPECT_TRUE(testsupport::processEventsUntil([&] { return server.openConnectionCount() == 0; }, 5s));
    for (const auto& client : clients)
        EXPECT_TRUE(testsupport::processEventsUntil(
            [&] { return client->state() == QAbstractSocket::UnconnectedState; }, 2s));
}

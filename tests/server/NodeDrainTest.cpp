// A node stopped with SIGTERM: it takes no new visitors, tells its tunnels to move, answers the
// request in flight whole and then ends by itself.
#include "LocalParties.h"
#include "TunnelledOrigin.h"
#include "support/Wait.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// An origin that reads each request and answers only when the test lets it.
class HeldOrigin {
public:
    bool listen() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                held_.append(socket);
        });
        return server_.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return server_.serverPort(); }
    int heldCount() const { return static_cast<int>(held_.size()); }
    void release() {
        for (QTcpSocket* socket : std::as_const(held_))
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nfinished");
    }

private:
    QTcpServer server_;
    QList<QTcpSocket*> held_;
};

class NodeDrain : public TunnelledOrigin<HeldOrigin> {};

TEST_F(NodeDrain, SigtermFinishesTheRequestInFlightTurnsNewVisitorsAwayAndEnds) {
    QTcpSocket visitor;
    visitor.connectToHost(QHostAddress::LocalHost, edgePort);
    ASSERT_TRUE(visitor.waitForConnected(5000));
    visitor.write("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return origin.heldCount() == 1; }));

    ASSERT_EQ(::kill(static_cast<pid_t>(service.pid()), SIGTERM), 0);
    ASSERT_TRUE(waitUntil([&] { return service.output().contains("stopping:"); }));
    // The tunnel is told to move while its stream is still open.
    EXPECT_TRUE(waitUntil([&] { return tunnel.log().contains("is stopping; dialling again"); }))
        << tunnel.log().constData();
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, edgePort);
    EXPECT_FALSE(late.waitForConnected(2000));

    QElapsedTimer sinceRelease;
    sinceRelease.start();
    origin.release();
    QByteArray answer;
    EXPECT_TRUE(waitUntil([&] {
        answer += visitor.readAll();
        return answer.endsWith("finished");
    })) << answer.constData();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.constData();
    EXPECT_EQ(service.waitForExit(5000), 0) << service.output().constData();
    EXPECT_LT(sinceRelease.elapsed(), 5000);
    EXPECT_TRUE(service.output().contains("every request in flight is finished"));
}

TEST_F(NodeDrain, AnIdleNodeEndsAtOnce) {
    QElapsedTimer took;
    took.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(service.pid()), SIGTERM), 0);
    EXPECT_EQ(service.waitForExit(5000), 0) << service.output().constData();
    EXPECT_LT(took.elapsed(), 2000);
}

} // namespace

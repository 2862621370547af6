// The tunnel client's idle origin connections, with real connections on loopback.
#include "tunnel-client/OriginPool.h"

#include "net/SocketChannel.h"
#include "support/Wait.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The text the pool keys on. The "localhost" case below shows that a different spelling of the
// same address does not match.
const QString host = QStringLiteral("127.0.0.1");

// A loopback origin and the connections made to it: our end and the origin's.
class OriginPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen(QHostAddress::LocalHost)); }

    quint16 port() const { return server.serverPort(); }

    // An open connection to the origin, owned by `owner`; its peer is in `peers`.
    SocketChannel* dial() {
        // Waits until our end is open and the origin has a pending connection. That socket, a
        // child of server, is kept in peers so the test can act as the origin.
        SocketChannel* channel =
            SocketChannel::connectTo(QHostAddress::LocalHost, port(), {}, &owner);
        if (!waitUntil([&] {
                return channel->state() == SocketChannel::State::open &&
                       server.hasPendingConnections();
            }))
            return nullptr;
        peers.push_back(server.nextPendingConnection());
        return channel;
    }

    QTcpServer server;
    QObject owner;
    std::vector<QTcpSocket*> peers;
};

// The two idle connections come back newest first. A different port or host text finds nothing,
// and a taken connection is reparented to the caller.
TEST_F(OriginPoolTest, TheNewestIdleConnectionIsTakenAndOnlyForItsOwnOrigin) {
    OriginPool pool;
    SocketChannel* older = dial();
    SocketChannel* newer = dial();
    ASSERT_TRUE(older && newer);
    pool.giveBack(host, port(), older);
    pool.giveBack(host, port(), newer);
    EXPECT_EQ(pool.take(host, quint16(port() + 1), &owner), nullptr);
    EXPECT_EQ(pool.take(QStringLiteral("localhost"), port(), &owner), nullptr);
    EXPECT_EQ(pool.take(host, port(), &owner), newer);
    EXPECT_EQ(newer->parent(), &owner);
    EXPECT_EQ(pool.take(host, port(), &owner), older);
    EXPECT_EQ(pool.take(host, port(), &owner), nullptr);
}

TEST_F(OriginPoolTest, AConnectionTheOriginClosesOrTalksOnWhileIdleIsNeverTaken) {
    const struct {
        const char* what;
        bool close;   // else the origin sends a stray byte
        bool noticed; // the event loop ran before the take; else only the kernel knows
    } cases[] = {
        {"closed, noticed", true, true},
        {"closed, not yet noticed", true, false},
        {"stray byte, noticed", false, true},
        {"stray byte, not yet noticed", false, false},
    };
    for (const auto& c : cases) {
        // A new pool for each case, so no idle connection from an earlier case can be taken.
        OriginPool pool;
        SocketChannel* channel = dial();
        ASSERT_TRUE(channel) << c.what;
        QPointer<SocketChannel> watched(channel);
        pool.giveBack(host, port(), channel);
        QTcpSocket* peer = peers.back();
        if (c.close) {
            peer->close();
        } else {
            peer->write("x");
            peer->flush();
        }
        if (c.noticed) {
            EXPECT_TRUE(waitUntil([&] { return pool.idleCount() == 0; })) << c.what;
        } else {
            // Waits for the kernel, without the loop that would report it.
            const QDeadlineTimer limit(5000);
            // isQuiet is polled without running the event loop, so the pool gets no signal and
            // take() must find the change by itself.
            while (channel->isQuiet() && !limit.hasExpired())
                std::this_thread::yield();
            ASSERT_FALSE(channel->isQuiet()) << c.what;
        }
        EXPECT_EQ(pool.take(host, port(), &owner), nullptr) << c.what;
        // The refused connection is destroyed rather than handed out; the QPointer turns null once
        // it is deleted.
        EXPECT_TRUE(waitUntil([&] { return watched.isNull(); })) << c.what;
    }
}

TEST_F(OriginPoolTest, IdleConnectionsCloseAfterTheIdleLimit) {
    constexpr std::chrono::milliseconds limit{200};
    OriginPool pool(limit);
    SocketChannel* channel = dial();
    ASSERT_TRUE(channel);
    pool.giveBack(host, port(), channel);
    QTcpSocket* peer = peers.back();
    EXPECT_EQ(pool.idleCount(), 1);
    // The pool closing the idle connection shows up at the origin as a disconnect of its peer.
    EXPECT_TRUE(waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(pool.idleCount(), 0);
    EXPECT_EQ(pool.take(host, port(), &owner), nullptr);
}

TEST_F(OriginPoolTest, AFullPoolClosesItsOldestConnectionForANewOne) {
    OriginPool pool;
    std::vector<SocketChannel*> channels;
    // The <= runs maxIdlePerOrigin + 1 times, one connection more than the pool holds for an
    // origin.
    for (qsizetype i = 0; i <= OriginPool::maxIdlePerOrigin; ++i) {
        channels.push_back(dial());
        ASSERT_TRUE(channels.back());
        pool.giveBack(host, port(), channels.back());
    }
    EXPECT_EQ(pool.idleCount(), OriginPool::maxIdlePerOrigin);
    // peers.front() belongs to the first connection given back, the oldest; the second must still
    // be connected.
    EXPECT_TRUE(
        waitUntil([&] { return peers.front()->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(peers[1]->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(pool.take(host, port(), &owner), channels.back());
}

} // namespace

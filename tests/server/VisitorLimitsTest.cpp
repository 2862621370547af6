// The edge's bound on visitor connections, with real connections on loopback.
#include "server/VisitorLimits.h"

#include "server/VisitorConnection.h"
#include "support/PausedListener.h"
#include "support/Wait.h"
#include "system/DescriptorLimit.h"

#include <QTcpServer>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <sys/resource.h>

namespace {

// VisitorLimits is built with two and two. Two connections come from one address: one sends
// nothing and one has sent a whole head. Further admits are then checked for that address, for a
// second address, and for a third address once the only connections left are both mid-request.
TEST(VisitorLimits, AFullEdgeClosesAWaitingConnectionForANewOneAndEachAddressHasItsShare) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The test takes each connection itself, as the edge's own listener does.
    server.pauseAccepting();
    QObject owner;
    VisitorLimits limits(2, 2);
    const QString here = QStringLiteral("127.0.0.1");
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // A visitor on loopback, counted as coming from `address`.
    const auto arrive = [&](const QString& address) -> VisitorConnection* {
        auto& client = clients.emplace_back(std::make_unique<QTcpSocket>());
        client->connectToHost(QHostAddress::LocalHost, server.serverPort());
        const int accepted = acceptDescriptor(server);
        if (accepted < 0)
            return nullptr;
        auto* visitor =
            new VisitorConnection(SocketChannel::accepted(accepted, {}, nullptr), &owner);
        limits.track(visitor, address);
        QObject::connect(visitor, &QObject::destroyed, &owner,
                         [&limits, visitor, address] { limits.release(visitor, address); });
        return visitor;
    };
    VisitorConnection* waiting = arrive(here);
    VisitorConnection* busy = arrive(here);
    ASSERT_TRUE(waiting && busy);
    bool busyHasHead = false;
    QObject::connect(busy, &VisitorConnection::requestReady, [&] { busyHasHead = true; });
    clients[1]->write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // The busy connection has a complete head, which is what separates it from the waiting one.
    ASSERT_TRUE(waitUntil([&] { return busyHasHead; }));

    // A third connection from the same address is refused even though the other address still gets
    // in.
    EXPECT_FALSE(limits.admit(here)) << "an address beyond its share";
    // Admitting the second address while the edge is full closes the connection that is still
    // waiting for its head. The one in mid-request stays open, as the next two checks show.
    EXPECT_TRUE(limits.admit(QStringLiteral("192.0.2.1")));
    EXPECT_TRUE(
        waitUntil([&] { return clients[0]->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(clients[1]->state(), QAbstractSocket::ConnectedState);
    // The open count drops to 1 once the closed connection is destroyed and release has run for
    // it.
    EXPECT_TRUE(waitUntil([&] { return limits.openCount() == 1; }));

    // This client lands at index 2 of clients, so it is the one written to below.
    VisitorConnection* other = arrive(QStringLiteral("192.0.2.1"));
    ASSERT_TRUE(other);
    bool otherHasHead = false;
    QObject::connect(other, &VisitorConnection::requestReady, [&] { otherHasHead = true; });
    clients[2]->write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return otherHasHead; }));
    // Both open connections are now in mid-request, so nothing can be closed to make room and
    // admit fails.
    EXPECT_FALSE(limits.admit(QStringLiteral("198.51.100.1")))
        << "only connections in the middle of a request are left";
}

// The bound is three quarters of the descriptor limit: 1024 becomes 768, 20000 becomes 15000 and
// 65536 becomes 49152. A limit of 1 still gives 1, not 0, and the largest qint64 clamps to the
// largest int.
TEST(VisitorLimits, TheBoundLeavesAQuarterOfTheDescriptorsForTunnelsAndTheRest) {
    const struct {
        qint64 descriptors;
        int bound;
    } cases[] = {
        {1024, 768},    // a desktop session's soft limit
        {20000, 15000}, // 10 000 idle visitors fit, beside a thousand tunnels
        {65536, 49152}, // the systemd unit's limit
        {1, 1},         // never none at all
        {std::numeric_limits<qint64>::max(), std::numeric_limits<int>::max()}, // unlimited
    };
    for (const auto& c : cases)
        EXPECT_EQ(VisitorLimits::connectionLimitFor(c.descriptors), c.bound) << c.descriptors;
}

// The test lowers the soft descriptor limit to 512, reads the default bound, and puts the saved
// limit back before any EXPECT. The lowering needs a hard limit of at least 512, so that is
// asserted first.
TEST(VisitorLimits, TheEdgeBoundFollowsTheDescriptorLimitInForce) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    constexpr rlim_t lowered = 512;
    ASSERT_GE(saved.rlim_max, lowered);
    rlimit low = saved;
    low.rlim_cur = lowered;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // A VisitorLimits built with no arguments takes its bound from the limit in force at
    // construction, so it is read while the limit is still lowered. That gives 512 × 3 / 4 = 384.
    const int atLowered = VisitorLimits().connectionLimit();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(atLowered, 384);
    // Once the limit is restored, a new default instance must match connectionLimitFor on the
    // current limit.
    EXPECT_EQ(VisitorLimits().connectionLimit(),
              VisitorLimits::connectionLimitFor(DescriptorLimit::current()));
}

} // namespace

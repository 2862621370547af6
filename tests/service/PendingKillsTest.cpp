// The queue of hosts still to be ended at the service.
#include "ServiceFixture.h"

#include <thread>

namespace {

// file is the queue's file name, passed to the fixture's contents, exists, path and put helpers.
class PendingKillsTest : public ServiceFixture {
protected:
    const QString file = QStringLiteral("pending-kills.json");
};

// A host repeated within one call, like "c", or across calls, like "b", is kept once, in the order
// of its first appearance. The file stores the list as a compact JSON array.
TEST_F(PendingKillsTest, AddsInFirstSeenOrderWithoutDuplicates) {
    provisioner.addPendingKills({QStringLiteral("a"), QStringLiteral("b")});
    provisioner.addPendingKills({QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("c")});
    EXPECT_EQ(provisioner.pendingKills(), texts({"a", "b", "c"}));
    EXPECT_EQ(contents(file), R"(["a","b","c"])");
    // The queue file is readable by its owner only, and its directory is 0700.
    EXPECT_EQ(modeOf(path(file)), 0600U);
    EXPECT_EQ(modeOf(dir), 0700U);
}

TEST_F(PendingKillsTest, RemovingRewritesAndTheLastRemovalDeletesTheFile) {
    provisioner.addPendingKills({QStringLiteral("a"), QStringLiteral("b")});
    // Removing a host that is not queued rewrites the file to the same two entries.
    provisioner.removePendingKill(QStringLiteral("x"));
    EXPECT_EQ(contents(file), R"(["a","b"])");
    provisioner.removePendingKill(QStringLiteral("a"));
    EXPECT_EQ(contents(file), R"(["b"])");
    provisioner.removePendingKill(QStringLiteral("b"));
    // Emptying the queue deletes the file instead of leaving "[]" behind. A further removal with
    // no file present also leaves no file.
    EXPECT_FALSE(exists(file));
    provisioner.removePendingKill(QStringLiteral("b"));
    EXPECT_FALSE(exists(file));
}

// An object, an array holding a number, and non-JSON text are each read as an empty queue. An
// empty add leaves such a file untouched byte for byte, and the next real add replaces it with
// only the new host.
TEST_F(PendingKillsTest, MalformedFilesAreEmptyAndReplacedOnTheNextAdd) {
    for (const QByteArray& content :
         {QByteArray(R"({"a":1})"), QByteArray(R"(["a",1])"), QByteArray("not json")}) {
        put(file, content);
        EXPECT_TRUE(provisioner.pendingKills().isEmpty()) << content.constData();
        // An empty add touches nothing.
        provisioner.addPendingKills({});
        EXPECT_EQ(contents(file), content);
        provisioner.addPendingKills({QStringLiteral("h")});
        EXPECT_EQ(contents(file), R"(["h"])");
    }
}

// Eight threads each add 40 hosts plus "shared" and remove every odd host again. The queue must
// end with "shared" once plus 8 × 20 even hosts, 161 entries in all.
TEST_F(PendingKillsTest, ConcurrentAddsAndRemovesLoseNoHost) {
    constexpr int threads = 8;
    constexpr int hostsPerThread = 40;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            for (int i = 0; i < hostsPerThread; ++i) {
                const QString host = QStringLiteral("t%1-h%2").arg(t).arg(i);
                provisioner.addPendingKills({host, QStringLiteral("shared")});
                // Every odd host leaves again; the even ones must all survive.
                if (i % 2 == 1)
                    provisioner.removePendingKill(host);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    QStringList expected{QStringLiteral("shared")};
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < hostsPerThread; i += 2)
            expected.append(QStringLiteral("t%1-h%2").arg(t).arg(i));
    // Thread interleaving decides the queue's order, so both lists are sorted before the
    // comparison.
    QStringList queued = provisioner.pendingKills();
    EXPECT_EQ(queued.size(), expected.size());
    queued.sort();
    expected.sort();
    EXPECT_EQ(queued, expected);
}

} // namespace

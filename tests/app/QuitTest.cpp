// Quitting by the user or the system, and the reset, against the local link service.
#include "AppStateTestAccess.h"
#include "LiveApp.h"

#include <QElapsedTimer>
#include <QTest>
#include <csignal>

using namespace std::chrono_literals;

namespace {

// Signal 0 sends nothing and only checks delivery, so `kill` returns 0 while the pid still names a
// process this test may signal, and fails once it is gone.
bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

// Fixture for quits that start with links: `hosts` gathers the host of every link minted by
// `appWithLinks`, in minting order, for the checks that follow.
class Quit : public LiveApp {
protected:
    // Links shared and the app started on them with its tunnel client running.
    std::unique_ptr<AppState> appWithLinks(int count) {
        QList<ShareLink> links;
        // Each link gets its own argument to `mint`, 3000, 3001 and so on, and its host joins
        // `hosts` in that order; the hang test compares the queue against this order unsorted.
        for (int i = 0; i < count; ++i) {
            links.append(mint(3000 + i));
            hosts.append(links.back().host);
        }
        // Saved before the start, so the app loads them; the two waits then make sure
        // reconciliation has kept them and the tunnel client runs, so the quit meets a settled
        // app.
        saveLinks(links);
        auto app = startApp();
        EXPECT_TRUE(waitUntil([&] { return AppStateTestAccess(*app).reconciled(); }, 10s));
        EXPECT_TRUE(waitUntil([&] { return app->tunnelSupervisor().isRunning(); }, 10s));
        // Every minted link survived reconciliation, since the service lists all of them.
        EXPECT_EQ(app->links().size(), count);
        return app;
    }
    // The ends of every link, sorted: they go out in parallel and may arrive in either order.
    QStringList ends() const {
        QStringList paths;
        for (const QString& host : hosts)
            paths.append(killPath(host));
        // `killPath` gives the end request's path for a host; sorting lets this list equal a
        // sorted `linkEnds()`.
        paths.sort();
        return paths;
    }

    // Empty in tests that never call `appWithLinks`.
    QStringList hosts;
};

TEST_F(Quit, WithNoLinksItReturnsAtOnceAndSendsNothing) {
    const auto app = startApp();
    ASSERT_TRUE(waitUntil([&] { return app->tunnelSupervisor().isRunning(); }, 10s));
    // Read while the client is known to run; the dereference relies on the assertion above.
    const pid_t client = *app->tunnelSupervisor().processId();
    QElapsedTimer elapsed;
    elapsed.start();
    app->shutdownSync(3.0);
    // Under 700 ms: with no link there is no end to wait on, so the quit does not spend its 3.0
    // limit.
    EXPECT_LT(elapsed.elapsed(), 700);
    EXPECT_TRUE(linkEnds().isEmpty());
    // The tunnel client is stopped even though nothing was ended.
    EXPECT_FALSE(processExists(client));
}

TEST_F(Quit, EndsEveryLinkAtOnceAndLeavesNoQueueWhenTheyAllSucceed) {
    const auto app = appWithLinks(2);
    // Each link DELETE is held about one second before its answer.
    service.armFault(fault("DELETE", QStringLiteral("/v1/links/*"), delay(1.0, 2)));
    QElapsedTimer elapsed;
    elapsed.start();
    app->shutdownSync(3.0);
    // One second each, in parallel.
    EXPECT_GE(elapsed.elapsed(), 950);
    // Below 1900 ms: two one-second ends run one after another would need at least 2000 ms, so
    // both were sent together.
    EXPECT_LT(elapsed.elapsed(), 1900);
    QStringList ended = linkEnds();
    ended.sort();
    EXPECT_EQ(ended, ends());
    // Both ends succeeded, so no queue file is left for the next start.
    EXPECT_FALSE(QFile::exists(provisioner.pendingKillsURL()));
    EXPECT_TRUE(app->links().isEmpty());
    // The saved file is rewritten as an empty JSON array, not removed.
    EXPECT_EQ(linksFile(), QByteArray("[]"));
    EXPECT_FALSE(app->tunnelSupervisor().isRunning());
}

TEST_F(Quit, AServiceThatNeverAnswersHoldsTheQuitForThreeSecondsAndTheNextStartEndsThem) {
    auto app = appWithLinks(2);
    service.armFault(fault("DELETE", QStringLiteral("/v1/links/*"), hang(2)));
    QElapsedTimer elapsed;
    elapsed.start();
    // With DELETEs unanswered, the quit returns at its 3.0 limit: at least 2900 ms, under 4000 ms.
    app->shutdownSync(3.0);
    EXPECT_GE(elapsed.elapsed(), 2900);
    EXPECT_LT(elapsed.elapsed(), 4000);
    // Both unanswered hosts are queued, in minting order.
    EXPECT_EQ(provisioner.pendingKills(), hosts);
    // The first app is destroyed before the next one starts.
    app.reset();

    const auto next = startApp();
    // Ended by the replay of the queue (or by reconciliation, which finds them orphaned).
    EXPECT_TRUE(waitUntil(
        [&] {
            // A failed listing counts as not yet empty, so the wait keeps polling.
            const auto remaining = settle(provisioner.links());
            return remaining.ok() && remaining.value->links.isEmpty();
        },
        10s));
}

TEST_F(Quit, NoTunnelClientOutlivesTheQuitEvenOneThatTrapsSigterm) {
    // The replacement client traps SIGTERM, so the quit must still leave it gone for the check
    // below to hold.
    tunnelExecutable = QStringLiteral(SKERROW_TERM_TRAP_PATH);
    const auto app = appWithLinks(1);
    const pid_t client = *app->tunnelSupervisor().processId();
    app->shutdownSync(3.0);
    EXPECT_FALSE(processExists(client));
}

TEST_F(Quit, ASystemQuitKeepsTheLinksForTheNextStart) {
    auto app = appWithLinks(2);
    const QStringList shared = hostsOf(app->links());
    const QByteArray saved = linksFile();
    const qsizetype callsBefore = apiCalls();
    // Hosts, saved file, call count and client pid are all taken before the system quit.
    const pid_t client = *app->tunnelSupervisor().processId();
    app->suspendForSystemQuit();
    EXPECT_FALSE(processExists(client));
    // Expiry timers are disarmed even though the links themselves are kept.
    EXPECT_TRUE(AppStateTestAccess(*app).armedExpiryHosts().isEmpty());
    app.reset();
    EXPECT_EQ(linksFile(), saved);
    // No request reached the service, and nothing was queued.
    EXPECT_EQ(apiCalls(), callsBefore);
    EXPECT_FALSE(QFile::exists(provisioner.pendingKillsURL()));

    const auto next = startApp();
    EXPECT_EQ(hostsOf(next->links()), shared);
    EXPECT_TRUE(waitUntil([&] { return AppStateTestAccess(*next).reconciled(); }, 10s));
    // The links read from file survive the next start's reconciliation unchanged.
    EXPECT_EQ(hostsOf(next->links()), shared);
    // Two listings: one from each run's reconciliation.
    EXPECT_EQ(listings(), 2);
}

TEST_F(Quit, AResetEndsEveryLinkAtOnceWithinThreeSecondsAndDeletesTheInstall) {
    const auto app = appWithLinks(3);
    service.armFault(fault("DELETE", QStringLiteral("/v1/links/*"), hang(3)));
    QElapsedTimer elapsed;
    elapsed.start();
    app->reset();
    // All three ends go out within two seconds and under 1000 ms of the reset.
    ASSERT_TRUE(waitUntil([&] { return linkEnds().size() == 3; }, 2s));
    EXPECT_LT(elapsed.elapsed(), 1000);
    // The app is unconfigured from the reset's first step; its end removes the local install.
    ASSERT_TRUE(waitUntil([&] { return !provisioner.isProvisioned(); }, 10s));
    EXPECT_GE(elapsed.elapsed(), 2900);
    // The install is removed only after the unanswered ends time out, between 2900 and 4500 ms.
    EXPECT_LT(elapsed.elapsed(), 4500);
    EXPECT_EQ(calls("DELETE", QStringLiteral("/v1/install")).size(), 1);
    EXPECT_FALSE(provisioner.isProvisioned());
    // Unlike a quit that times out, the reset's unanswered ends leave no queue.
    EXPECT_FALSE(QFile::exists(provisioner.pendingKillsURL()));
    EXPECT_TRUE(app->links().isEmpty());
    EXPECT_FALSE(app->statusMessage());
}

TEST_F(Quit, AResetRemovesTheLocalInstallWhenTheServiceRefusesToDeleteIt) {
    const auto app = appWithLinks(1);
    service.armFault(fault("DELETE", QStringLiteral("/v1/install"), status(500)));
    app->reset();
    // The app is unconfigured from the reset's first step; its end removes the local install.
    ASSERT_TRUE(waitUntil([&] { return !provisioner.isProvisioned(); }, 10s));
    EXPECT_FALSE(provisioner.isProvisioned());
    // The service was asked once, not again after its 500; the local install goes anyway.
    EXPECT_EQ(calls("DELETE", QStringLiteral("/v1/install")).size(), 1);
}

} // namespace

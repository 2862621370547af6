// Links whose lifetime is over are stopped, also when their stop first meets another operation.
#include "AppStateTestAccess.h"
#include "LiveApp.h"

using namespace std::chrono_literals;

namespace {

// Status text the first test waits for, showing that the expiring link's stop has begun.
const QString linkExpired = QStringLiteral("Link expired");

// Returns a sorted copy, so end lists compare equal whatever order the service received the ends
// in.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

class Expiry : public LiveApp {
protected:
    // Starts the app and waits up to 10 s for its first reconciliation with the service, so each
    // test begins from links the app has already checked.
    std::unique_ptr<AppState> reconciled() {
        auto app = startApp();
        EXPECT_TRUE(waitUntil([&] { return AppStateTestAccess(*app).reconciled(); }, 10s));
        return app;
    }
};

TEST_F(Expiry, AnExpiryDuringAnotherStopIsCarriedOutOnceThatStopEnds) {
    const ShareLink stopped = mint(3000);
    saveLinks({stopped});
    const auto app = reconciled();
    AppStateTestAccess access(*app);
    ShareLink expiring = mint(3001);
    expiring.expiresAt = QDateTime::currentDateTimeUtc().addMSecs(500);
    const ShareLink lasting = mint(3002);
    // Delays the service's answer to the first link's DELETE, so the app stays busy while the
    // expiry 500 ms ahead comes due.
    service.armFault(fault("DELETE", killPath(stopped.host), delay(3.0, 1)));

    app->kill(app->links().front());
    ASSERT_TRUE(app->isBusy());
    access.adoptLink(expiring);
    access.adoptLink(lasting);
    // The user's own stop meets the same operation and stays dropped.
    app->kill(lasting);
    ASSERT_TRUE(waitUntil([&] { return app->statusMessage() == linkExpired; }, 5s));
    // The expiry is announced while the first stop is still in flight, so its own end has to wait
    // until that stop finishes.
    EXPECT_TRUE(app->isBusy());

    ASSERT_TRUE(waitUntil([&] { return app->links().size() == 1 && !app->isBusy(); }, 10s));
    EXPECT_EQ(hostsOf(app->links()), QStringList{lasting.host});
    // The service sees exactly two ends: one for the first stop and one for the expired link. The
    // user's stop of the lasting link never reaches it.
    EXPECT_EQ(sorted(linkEnds()), sorted({killPath(stopped.host), killPath(expiring.host)}));
    EXPECT_EQ(access.armedExpiryHosts(), QStringList{lasting.host});
    EXPECT_TRUE(provisioner.pendingKills().isEmpty());
}

TEST_F(Expiry, EveryLinkTheServiceGivesAPassedExpiryIsStopped) {
    QList<ShareLink> saved{mint(3000), mint(3001), mint(3002)};
    // The service's expiry lies two hours ahead; the app's clock stands three hours ahead.
    clockAhead = qint64{3} * 3600;
    for (ShareLink& link : saved)
        link.expiresAt = QDateTime::currentDateTimeUtc().addSecs(qint64{4} * 3600);
    saveLinks(saved);
    const auto app = reconciled();
    ASSERT_TRUE(waitUntil([&] { return app->links().isEmpty() && !app->isBusy(); }, 10s));
    QStringList ends;
    for (const ShareLink& link : saved)
        ends.append(killPath(link.host));
    EXPECT_EQ(sorted(linkEnds()), sorted(ends));
    // All three links are gone and the file is rewritten as an empty array.
    EXPECT_EQ(linksFile(), QByteArray("[]"));
}

} // namespace

// Reconciling the saved links with the local link service's list at the start of a run.
#include "AppStateTestAccess.h"
#include "LiveApp.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// The status shown when the service rejects the install.
const QString installExpired = QStringLiteral("Install expired \u2014 set up sharing again");

// Reads as the end request's path for `host`.
QString endOf(const QString& host) {
    return killPath(host);
}

class Reconcile : public LiveApp {
protected:
    // Starts the app and waits until its reconciliation has completed.
    std::unique_ptr<AppState> reconciled(std::chrono::milliseconds scanInterval = 2s) {
        // A short `scanInterval` makes refreshes frequent, which the once-per-run listing check
        // relies on.
        auto app = startApp(scanInterval);
        AppStateTestAccess access(*app);
        EXPECT_TRUE(waitUntil([&] { return access.reconciled(); }, 10s));
        return app;
    }
};

TEST_F(Reconcile, KeepsWhatTheServiceHoldsEndsOrphansAndTakesItsExpiry) {
    ShareLink kept = mint(3000);
    const QDateTime serviceExpiry = kept.expiresAt;
    // Saved half an hour (1800 s) earlier than the service's expiry, to show reconciliation takes
    // the service's value.
    kept.expiresAt = serviceExpiry.addSecs(-1800);
    // Minted at the service but never saved: an orphan to be ended.
    const QString orphan = mint(3001).host;
    // Saved with an empty project; it ends up dropped and ended like the orphan.
    ShareLink projectless = mint(3002, "");
    // Saved but never minted, so the service does not list it.
    const ShareLink unknown{QStringLiteral("localhost:1"), 3003, serviceExpiry,
                            QStringLiteral("x")};
    saveLinks({unknown, kept, projectless});

    // 100 ms interval: about five refreshes run during the later 500 ms wait.
    const auto app = reconciled(100ms);
    AppStateTestAccess access(*app);
    ASSERT_EQ(hostsOf(app->links()), QStringList{kept.host});
    EXPECT_EQ(app->links()[0].expiresAt, serviceExpiry);
    EXPECT_EQ(access.armedExpiryHosts(), QStringList{kept.host});
    // The file is rewritten to hold only the kept link.
    EXPECT_EQ(hostsOf(*LinksFile::decode(linksFile())), QStringList{kept.host});
    // Nothing for the link the service never had.
    QStringList ended = linkEnds();
    ended.sort();
    QStringList orphans{endOf(orphan), endOf(projectless.host)};
    orphans.sort();
    EXPECT_EQ(ended, orphans);
    // Both orphan ends succeeded, so nothing is queued.
    EXPECT_TRUE(provisioner.pendingKills().isEmpty());

    // Once per run: later refreshes do not list again.
    QTest::qWait(500);
    EXPECT_EQ(listings(), 1);
}

TEST_F(Reconcile, AnExpiryAlreadyPassedStopsTheLink) {
    ShareLink link = mint(3000);
    clockAhead = qint64{3} * 3600;
    // The saved expiry stays an hour past the clock advanced three hours, so the one that has
    // passed is the service's, taken at reconciliation.
    link.expiresAt = QDateTime::currentDateTimeUtc().addSecs(qint64{4} * 3600);
    saveLinks({link});
    const auto app = reconciled();
    EXPECT_TRUE(waitUntil([&] { return app->links().isEmpty(); }, 5s));
    EXPECT_EQ(linkEnds(), QStringList{endOf(link.host)});
}

TEST_F(Reconcile, AnEmptyRemoteListEmptiesEverything) {
    // Hosts `localhost:1` and `localhost:2` were never minted, so the service lists nothing and no
    // end request is due.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(600);
    saveLinks({{QStringLiteral("localhost:1"), 3000, later, QStringLiteral("a")},
               {QStringLiteral("localhost:2"), 3001, later, QStringLiteral("b")}});
    const auto app = reconciled();
    EXPECT_TRUE(app->links().isEmpty());
    EXPECT_TRUE(AppStateTestAccess(*app).armedExpiryHosts().isEmpty());
    EXPECT_EQ(linksFile(), QByteArray("[]"));
    EXPECT_TRUE(linkEnds().isEmpty());
}

TEST_F(Reconcile, AFailedOrphanEndIsQueuedAndTheOthersAreStillTried) {
    const QString first = mint(3000).host;
    const QString second = mint(3001).host;
    const QString third = mint(3002).host;
    // Only the first orphan's end fails; all three are orphans, since none was saved.
    service.armFault(fault("DELETE", endOf(first), status(500)));
    const auto app = reconciled();
    QStringList ended = linkEnds();
    ended.sort();
    QStringList all{endOf(first), endOf(second), endOf(third)};
    all.sort();
    EXPECT_EQ(ended, all);
    // Only the failed host is queued.
    EXPECT_EQ(provisioner.pendingKills(), QStringList{first});
    // A 500 leaves the install configured, unlike the 401 in the next test.
    EXPECT_TRUE(app->configured());
}

TEST_F(Reconcile, ARejectedOrphanEndClearsTheInstall) {
    const QString orphan = mint(3000).host;
    saveLinks({{QStringLiteral("localhost:1"), 3000, QDateTime::currentDateTimeUtc().addSecs(600),
                QStringLiteral("a")}});
    service.armFault(fault("DELETE", endOf(orphan), status(401)));
    const auto app = reconciled();
    // A 401 on any end unconfigures the app, drops the saved link, shows `installExpired` and
    // removes the local install.
    EXPECT_FALSE(app->configured());
    EXPECT_TRUE(app->links().isEmpty());
    EXPECT_EQ(app->statusMessage(), installExpired);
    EXPECT_FALSE(provisioner.isProvisioned());
}

TEST_F(Reconcile, OrphansStayAtTheServiceWhileALinkOperationRuns) {
    const ShareLink mine = mint(3000);
    const QString orphan = mint(3001).host;
    saveLinks({mine});
    // The listing waits one second so the stop starts first; `mine`'s DELETE waits three, so the
    // stop still runs when reconciliation completes.
    service.armFault(fault("GET", QStringLiteral("/v1/links"), delay(1.0, 1)));
    service.armFault(fault("DELETE", endOf(mine.host), delay(3.0, 1)));
    const auto app = startApp();
    app->kill(mine);
    ASSERT_TRUE(app->isBusy());
    ASSERT_TRUE(waitUntil([&] { return AppStateTestAccess(*app).reconciled(); }, 10s));
    EXPECT_TRUE(app->isBusy());
    ASSERT_TRUE(waitUntil([&] { return !app->isBusy(); }, 10s));
    // Only `mine` was ended: the orphan stayed at the service because a link operation was
    // running.
    EXPECT_EQ(linkEnds(), QStringList{endOf(mine.host)});
    EXPECT_TRUE(provisioner.pendingKills().isEmpty());
}

TEST_F(Reconcile, AFailedListingShowsItsErrorAndIsRetriedAfterTenSeconds) {
    service.armFault(fault("GET", QStringLiteral("/v1/links"), status(503, 5)));
    // 50 ms scans give many refreshes in which a retry could show up.
    const auto app = startApp(50ms);
    ASSERT_TRUE(waitUntil([&] { return listings() == 1 && app->statusMessage(); }, 5s));
    // The message carries the status code.
    EXPECT_TRUE(app->statusMessage()->contains(QStringLiteral("503")))
        << app->statusMessage()->toStdString();
    // The app's clock stands still meanwhile: many refreshes, no second attempt.
    QTest::qWait(500);
    // Nine seconds ahead: still short of ten, so listings stays at one.
    clockAhead += 9;
    QTest::qWait(300);
    EXPECT_EQ(listings(), 1);
    // The tenth second lets the next refresh list again.
    clockAhead += 1;
    EXPECT_TRUE(waitUntil([&] { return listings() == 2; }, 5s));
    EXPECT_FALSE(AppStateTestAccess(*app).reconciled());
}

TEST_F(Reconcile, AnUnreachableServiceShowsThePlatformsReason) {
    // Same support directory, but an API base on a free port where nothing listens, so connections
    // are refused.
    provisioner = Provisioner(provisioner.supportDir(),
                              QStringLiteral("http://127.0.0.1:%1").arg(freePort()));
    const auto app = startApp(50ms);
    ASSERT_TRUE(waitUntil([&] { return app->statusMessage().has_value(); }, 5s));
    EXPECT_TRUE(app->statusMessage()->contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << app->statusMessage()->toStdString();
}

} // namespace

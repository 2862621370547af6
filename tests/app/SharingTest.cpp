// Sharing, renewing and stopping links against the local link service, the local tunnel client
// and the real router, with a real origin behind them.
#include "AppStateTestAccess.h"
#include "RoutedApp.h"
#include "platform/Clipboard.h"

using namespace std::chrono_literals;

namespace {

// The status shown once the service rejects the install.
const QString installExpired = QStringLiteral("Install expired \u2014 set up sharing again");

class Sharing : public RoutedApp {
protected:
    void SetUp() override {
        // The base first checks that the router's port is free; then the origin starts listening.
        RoutedApp::SetUp();
        ASSERT_TRUE(origin.listen());
    }

    // The app, finding the origin under `project`; with a long interval only the first scan
    // refresh runs, so nothing but the test changes the state afterwards.
    AppState& startApp(std::chrono::milliseconds interval = 500ms) {
        // One scanned row, the origin's port under "shop"; the wait covers the app's first scan.
        setProject(QStringLiteral("shop"));
        AppState& app = startRoutedApp(interval);
        EXPECT_TRUE(waitUntil([&] { return !app.rows().isEmpty(); }));
        return app;
    }
    void setProject(const QString& project) {
        // Replaces the rows, so a later scan sees the port under `project`.
        setRows({row(origin.port(), project.toUtf8().constData())});
    }
    // Shares the origin and waits until the share has ended.
    ShareLink shareOrigin() {
        state->share(state->rows().front());
        // 70 s covers the share's live proof, which the first test allows 65 s.
        EXPECT_TRUE(waitUntil([&] { return !state->isBusy(); }, 70s));
        EXPECT_FALSE(state->links().isEmpty());
        // Gives an empty `ShareLink` on failure, already flagged above, so the caller can go on.
        return state->links().isEmpty() ? ShareLink{} : state->links().back();
    }
    qsizetype mints() const {
        // Counts mint requests.
        return service.apiRequests(QStringLiteral("POST"), QStringLiteral("/v1/links"));
    }
    AppStateTestAccess access() const { return AppStateTestAccess(*state); }

    // Answers every request with the five-byte body "hello", then closes.
    RecordingOrigin origin{
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"};
};

TEST_F(Sharing, AShareIsRecordedProvenLiveCopiedAndServesVisitors) {
    install();
    AppState& app = startApp();
    // A share needs the tunnel ready.
    ASSERT_TRUE(waitUntil([&] { return app.tunnelReady(); }, 15s));

    app.share(app.rows().front());
    EXPECT_TRUE(app.isBusy());
    // The share is asynchronous: right after the call the app is busy and shows "Creating link…".
    EXPECT_EQ(app.statusMessage(), QStringLiteral("Creating link\u2026"));
    ASSERT_TRUE(waitUntil([&] { return app.links().size() == 1; }));
    const ShareLink link = app.links().front();
    EXPECT_EQ(link.port, origin.port());
    EXPECT_EQ(link.project, QStringLiteral("shop"));
    EXPECT_FALSE(app.statusMessage());
    EXPECT_TRUE(linksFile().contains(link.host.toUtf8()));
    EXPECT_EQ(access().armedExpiryHosts(), QStringList{link.host});
    // The router maps the new host to the origin's port.
    EXPECT_EQ(access().activeRules(), (QList<RouteRule>{{link.host, link.port}}));

    // The URL is copied only after the link is proven live.
    ASSERT_TRUE(waitUntil([&] { return app.copiedHost() == link.host; }, 65s));
    EXPECT_TRUE(app.liveHosts().contains(link.host));
    EXPECT_EQ(clipboardText(), publicURL(link.host));
    EXPECT_FALSE(app.isBusy());
    // The copied marker clears within three seconds.
    EXPECT_TRUE(waitUntil([&] { return !app.copiedHost(); }, 3s));

    // The probe reached the origin but is no visitor; a real request is.
    EXPECT_EQ(router.visitors(link.host).active, 0);
    const HttpResult visit = httpCall("GET", publicURL(link.host) + QStringLiteral("/"));
    EXPECT_EQ(visit.status, 200);
    EXPECT_EQ(visit.body, "hello");
    EXPECT_EQ(router.visitors(link.host).active, 1);
    // At least two requests: the probe and the visit.
    EXPECT_GE(origin.received.size(), 2);
}

TEST_F(Sharing, AShareOrRenewalForACallerLeavesTheClipboardAsTheUserLeftIt) {
    install();
    AppState& app = startApp();
    ASSERT_TRUE(waitUntil([&] { return app.tunnelReady(); }, 15s));
    const QString users = QStringLiteral("the user's own words");
    ASSERT_TRUE(putOnClipboard(users));
    bool copied = false;
    // Records whether any change ever showed a copied host.
    QObject::connect(&app, &AppState::changed, [&] { copied = copied || app.copiedHost(); });

    app.share(app.rows().front(), AppState::Handover::caller);
    ASSERT_TRUE(waitUntil([&] { return !app.isBusy(); }, 70s));
    ASSERT_EQ(app.links().size(), 1);
    EXPECT_TRUE(app.liveHosts().contains(app.links().front().host));
    app.refresh(app.links().front(), AppState::Handover::caller);
    ASSERT_TRUE(waitUntil([&] { return !app.isBusy(); }, 70s));
    ASSERT_EQ(app.links().size(), 1);
    EXPECT_TRUE(app.liveHosts().contains(app.links().front().host));

    EXPECT_EQ(clipboardText(), users);
    // Neither the share nor the renewal touched the clipboard or set the marker.
    EXPECT_FALSE(copied);
}

TEST_F(Sharing, RequestsThatCannotRunNowAreDroppedWithoutARequest) {
    install();
    AppState& app = startApp();

    // A port with no app: nothing to renew.
    app.refresh(ShareLink{QStringLiteral("gone.localhost"), freePort(), {}, {}});
    // The refusal is immediate: the message is set and the app never becomes busy.
    EXPECT_EQ(app.statusMessage(), QStringLiteral("Port not running"));
    EXPECT_FALSE(app.isBusy());

    // While a share runs, a second share, a renewal and a stop change nothing.
    app.share(app.rows().front());
    // Ignored: the first share is still running.
    app.share(app.rows().front());
    const ShareLink other{QStringLiteral("other.localhost"), origin.port(),
                          QDateTime::currentDateTimeUtc().addSecs(600), QStringLiteral("shop")};
    app.refresh(other);
    app.kill(other);
    // The status is still the first share's.
    EXPECT_EQ(app.statusMessage(), QStringLiteral("Creating link\u2026"));
    ASSERT_TRUE(waitUntil([&] { return !app.isBusy(); }, 70s));
    EXPECT_EQ(app.links().size(), 1);
    EXPECT_EQ(mints(), 1);
    // One mint and no end request: the renewal and stop of `other` sent nothing.
    EXPECT_TRUE(service.endRequests().isEmpty());
}

TEST_F(Sharing, WithoutAnInstallAShareAsksNothing) {
    ASSERT_TRUE(service.start());
    // Built by hand: no `install()`, so the service runs without a registered install; one-hour
    // scans, empty rows, no tunnel executable.
    AppState::Options options;
    options.scanner = [] { return std::optional<QList<PortRow>>(QList<PortRow>{}); };
    options.supportDir = dir.filePath(QStringLiteral("support"));
    options.apiBase = service.apiBase();
    options.router = &router;
    options.scanInterval = 1h;
    AppState app(std::move(options));
    app.share(row(origin.port(), "shop"));
    // Refused at once, with no busy state.
    EXPECT_EQ(app.statusMessage(), QStringLiteral("Tunnel not ready yet"));
    EXPECT_FALSE(app.isBusy());
    ASSERT_TRUE(waitUntil([&] { return app.configured(); }));
    // Even after the app becomes configured, no mint was sent: the refused share is not retried.
    EXPECT_EQ(mints(), 0);
}

TEST_F(Sharing, ARenewalBelongsToThePortsAppNowAndQueuesAnOldHostItCouldNotEnd) {
    install();
    AppState& app = startApp();
    const ShareLink old = shareOrigin();

    // The port now belongs to "blog".
    setProject(QStringLiteral("blog"));
    ASSERT_TRUE(waitUntil([&] { return app.rows().front().project() == QStringLiteral("blog"); }));
    // Every link DELETE now fails with 500.
    service.armFault({{QStringLiteral("method"), QStringLiteral("DELETE")},
                      {QStringLiteral("path"), QStringLiteral("/v1/links/*")},
                      {QStringLiteral("status"), 500}});
    app.refresh(old);
    EXPECT_EQ(app.statusMessage(), QStringLiteral("Refreshing\u2026"));
    ASSERT_TRUE(waitUntil([&] { return !app.isBusy(); }, 70s));
    ASSERT_EQ(app.links().size(), 1);
    const ShareLink renewed = app.links().front();
    EXPECT_NE(renewed.host, old.host);
    EXPECT_EQ(renewed.project, QStringLiteral("blog"));
    // The renewal mints under the port's current project and queues the old host whose end failed.
    EXPECT_EQ(provisioner.pendingKills(), QStringList{old.host});
    EXPECT_FALSE(app.statusMessage());
    EXPECT_EQ(access().armedExpiryHosts(), QStringList{renewed.host});
}

TEST_F(Sharing, FailuresShowTheirDescriptionAndAStopWithoutServiceQueuesTheHost) {
    install();
    AppState& app = startApp();
    service.armFault({{QStringLiteral("method"), QStringLiteral("POST")},
                      {QStringLiteral("path"), QStringLiteral("/v1/links")},
                      {QStringLiteral("status"), 500},
                      {QStringLiteral("body"), QStringLiteral("oops")}});
    app.share(app.rows().front());
    ASSERT_TRUE(waitUntil([&] { return !app.isBusy(); }));
    // The service's status and body both appear in the message.
    EXPECT_EQ(app.statusMessage(), QStringLiteral("Server 500: oops"));
    EXPECT_TRUE(app.links().isEmpty());

    // This share succeeds, so the 500 armed above met only the first mint.
    const ShareLink link = shareOrigin();
    // With the service down, the stop gets a refused connection: the link is still dropped
    // locally, its host queued and its timer disarmed.
    service.stop();
    app.kill(link);
    ASSERT_TRUE(waitUntil([&] { return !app.isBusy(); }));
    EXPECT_TRUE(app.links().isEmpty());
    EXPECT_EQ(provisioner.pendingKills(), QStringList{link.host});
    ASSERT_TRUE(app.statusMessage());
    EXPECT_TRUE(app.statusMessage()->contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << app.statusMessage()->toStdString();
    EXPECT_TRUE(access().armedExpiryHosts().isEmpty());
}

TEST_F(Sharing, StoppingALinkTheServiceAlreadyEndedIsAPlainStop) {
    install();
    AppState& app = startApp();
    const ShareLink link = shareOrigin();
    // Ended at the service behind the app's back.
    ASSERT_TRUE(settle(provisioner.kill(link.host)).ok());
    app.kill(link);
    ASSERT_TRUE(waitUntil([&] { return app.links().isEmpty() && !app.isBusy(); }));
    EXPECT_FALSE(app.statusMessage()) << app.statusMessage()->toStdString();
    // The app treats the already-ended link as a plain stop: no message, no queue.
    EXPECT_TRUE(provisioner.pendingKills().isEmpty());
}

TEST_F(Sharing, ARejectedInstallDropsEverythingWhicheverOperationMeetsIt) {
    enum class Operation { share, renewal, stop };
    for (const Operation operation : {Operation::share, Operation::renewal, Operation::stop}) {
        // Failures report 0, 1 or 2 for the operation.
        SCOPED_TRACE(static_cast<int>(operation));
        service.stop();
        // Each pass gets a freshly started service and a new install.
        install();
        AppState& app = startApp(1h);
        // The start's reconciliation has had its answers: the operation is what meets the
        // rejection.
        ASSERT_TRUE(waitUntil([&] {
            return service.apiRequests(QStringLiteral("GET"), QStringLiteral("/v1/names")) == 1;
        }));
        // Not minted at the service; adopted straight into the app's state.
        const ShareLink held{QStringLiteral("held.localhost"), origin.port(),
                             QDateTime::currentDateTimeUtc().addSecs(600), QStringLiteral("shop")};
        access().adoptLink(held);
        // Revoked at the service, so the next request with this install is rejected.
        service.revoke(provisioner.loadInstall().installId);

        if (operation == Operation::share)
            app.share(app.rows().front());
        else if (operation == Operation::renewal)
            app.refresh(held);
        else
            app.kill(held);
        ASSERT_TRUE(waitUntil([&] { return !app.isBusy(); }));
        EXPECT_EQ(app.statusMessage(), installExpired);
        EXPECT_FALSE(app.configured());
        EXPECT_TRUE(app.links().isEmpty());
        EXPECT_TRUE(access().armedExpiryHosts().isEmpty());
        EXPECT_FALSE(provisioner.isProvisioned());
        // Whatever operation met the rejection, the app ends the same way, tunnel client included.
        EXPECT_FALSE(app.tunnelSupervisor().isRunning());
        // The app is destroyed before the next pass builds a new one.
        state.reset();
    }
}

TEST_F(Sharing, ALinkThatRunsOutShowsLinkExpiredAndIsEndedAtTheService) {
    // Links live six seconds, so expiry comes within the ten-second wait.
    install({QStringLiteral("--link-lifetime"), QStringLiteral("6")});
    AppState& app = startApp();
    const ShareLink link = shareOrigin();
    ASSERT_TRUE(waitUntil([&] { return app.links().isEmpty(); }, 10s));
    EXPECT_EQ(app.statusMessage(), QStringLiteral("Link expired"));
    // One end request, for this host only.
    EXPECT_EQ(service.endRequests(), QStringList{QStringLiteral("/v1/links/") + link.host});
}

} // namespace

TEST_F(Sharing, APassphraseGuardsTheLinkAcrossARestartAndEndsWithIt) {
    install();
    startApp();
    const ShareLink link = shareOrigin();
    const QString url = publicURL(link.host) + QStringLiteral("/");
    // The surrounding spaces are trimmed, as the clipboard and the stored passphrase show.
    state->protect(link, QStringLiteral(" maple otter "));
    EXPECT_EQ(clipboardText(), publicURL(link.host) + QStringLiteral("\nPassphrase: maple otter"));
    // Without credentials the router answers 401.
    EXPECT_EQ(httpCall("GET", url).status, 401);
    const QMap<QByteArray, QByteArray> basic{
        {"Authorization", "Basic " + QByteArray("me:maple otter").toBase64()}};
    EXPECT_EQ(httpCall("GET", url, {}, basic).body, "hello");

    // The next run hands the same passphrase to the router at its first refresh.
    state.reset();
    // The router's access is cleared, so the 401 after the restart can only come from the new app
    // handing it the passphrase.
    router.setAccess({}, {});
    startApp();
    // The passphrase is loaded before the tunnel is ready.
    EXPECT_EQ(state->passphrase(link), QStringLiteral("maple otter"));
    ASSERT_TRUE(waitUntil([&] { return state->tunnelReady(); }, 15s));
    EXPECT_EQ(httpCall("GET", url).status, 401);
    EXPECT_EQ(httpCall("GET", url, {}, basic).body, "hello");

    const QString file = dir.filePath(QStringLiteral("support/passphrases.json"));
    EXPECT_TRUE(QFile::exists(file));
    state->kill(link);
    EXPECT_TRUE(waitUntil([&] { return state->links().isEmpty(); }, 10s));
    // The passphrase file goes once the only protected link is stopped.
    EXPECT_FALSE(QFile::exists(file));
}

// A link's apps: an app that serves HTTPS, and more apps by path prefix behind the same public
// address, through the local link service, the local tunnel client and the real router.
#include "AppStateTestAccess.h"
#include "RoutedApp.h"
#include "support/HttpsApp.h"

using namespace std::chrono_literals;

namespace {

// The shared app is an HTTPS front end; a recording origin plays a second app reached by path
// prefix.
class LinkApps : public RoutedApp {
protected:
    // Both servers must be listening before the install, so that the rows and paths name real
    // ports.
    void SetUp() override {
        RoutedApp::SetUp();
        ASSERT_NE(front.port(), 0);
        ASSERT_TRUE(api.listen());
        install();
    }

    // The app, finding the HTTPS front end as discovery does: its row says HTTPS.
    AppState& startApp() {
        PortRow secure = row(front.port(), "shop \u00B7 Vite");
        secure.https = true;
        setRows({secure});
        AppState& app = startRoutedApp(500ms);
        // Returns only once a scan has produced rows and the tunnel is up; the wait is capped at
        // 20 s.
        EXPECT_TRUE(waitUntil([&] { return !app.rows().isEmpty() && app.tunnelReady(); }, 20s));
        return app;
    }
    // Sends a GET to the link's public address with the target appended.
    HttpResult visit(const QString& host, const QString& target) const {
        return httpCall("GET", publicURL(host) + target);
    }

    HttpsApp front;
    // Answers every request with the body "api" and keeps each raw request in `received`.
    RecordingOrigin api{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\napi"};
};

TEST_F(LinkApps, HttpsAppAndItsApiShareOneAddressAcrossARestart) {
    AppState& app = startApp();
    app.share(app.rows().front(), AppState::Handover::caller);
    // The 70 s wait covers provisioning the link at the service before it is listed.
    ASSERT_TRUE(waitUntil([&] { return !app.isBusy(); }, 70s));
    ASSERT_EQ(app.links().size(), 1);
    const QString host = app.links().front().host;
    EXPECT_TRUE(app.links().front().https);
    EXPECT_TRUE(app.liveHosts().contains(host));

    const HttpResult page = visit(host, QStringLiteral("/seen/x"));
    EXPECT_EQ(page.status, 200);
    // The front end echoes what reached it. The router connects to it as localhost, with SNI
    // localhost, and passes the path on unchanged.
    EXPECT_TRUE(page.body.startsWith("host=localhost sni=localhost target=/seen/x"))
        << page.body.constData();

    // addPath resolves to an optional refusal, and an empty one means the path was added.
    const auto added = await(app.addPath(host, QStringLiteral("/api"), api.port()));
    EXPECT_FALSE(added) << (added ? qPrintable(added->text) : "");
    EXPECT_EQ(visit(host, QStringLiteral("/api/orders?page=2")).body, "api");
    // Its last request is the visitor's; the one before asked the app whether it serves HTTPS.
    ASSERT_EQ(api.received.size(), 2);
    EXPECT_TRUE(api.received.back().startsWith("GET /api/orders?page=2 HTTP/1.1\r\n"));
    // "/apiary" begins with the same characters as "/api" but does not reach the api origin.
    EXPECT_TRUE(visit(host, QStringLiteral("/apiary")).body.startsWith("<html>"));
    // The saved record carries the path with its prefix and port, and no https member for this
    // plain-HTTP path.
    EXPECT_TRUE(linksFile().contains(
        QStringLiteral("\"paths\":[{\"prefix\":\"/api\",\"port\":%1}]").arg(api.port()).toUtf8()));

    // The next run reads the link with its paths back and routes them again.
    state.reset();
    AppState& again = startApp();
    ASSERT_EQ(again.links().size(), 1);
    EXPECT_EQ(again.links().front().paths,
              (QList<PathRoute>{{QStringLiteral("/api"), api.port(), false}}));
    ASSERT_TRUE(waitUntil([&] { return visit(host, QStringLiteral("/api/x")).body == "api"; }));

    // removePath answers at once, and no refusal means the path was removed.
    EXPECT_FALSE(again.removePath(host, QStringLiteral("/api")));
    EXPECT_TRUE(visit(host, QStringLiteral("/api/x")).body.startsWith("<html>"));
    // With no paths left, the member is dropped from the file altogether.
    EXPECT_FALSE(linksFile().contains("paths"));
}

TEST_F(LinkApps, RefusedPathsAreShownAndChangeNothing) {
    AppState& app = startApp();
    app.share(app.rows().front(), AppState::Handover::caller);
    ASSERT_TRUE(waitUntil([&] { return !app.isBusy(); }, 70s));
    ASSERT_EQ(app.links().size(), 1);
    const QString host = app.links().front().host;
    const QByteArray saved = linksFile();

    // The cases are an unknown host (noLink), a prefix missing its leading slash or ending in one
    // (badPrefix), and a port with no listener or the router's own port (noApp).
    const struct {
        QString host;
        QString prefix;
        qint64 port;
        LinkPaths::Refusal::Kind kind;
    } cases[] = {
        {QStringLiteral("gone.localhost"), QStringLiteral("/api"), api.port(),
         LinkPaths::Refusal::Kind::noLink},
        {host, QStringLiteral("api"), api.port(), LinkPaths::Refusal::Kind::badPrefix},
        {host, QStringLiteral("/api/"), api.port(), LinkPaths::Refusal::Kind::badPrefix},
        {host, QStringLiteral("/api"), freePort(), LinkPaths::Refusal::Kind::noApp},
        {host, QStringLiteral("/api"), TunnelConfig::routerPort, LinkPaths::Refusal::Kind::noApp},
    };
    for (const auto& c : cases) {
        const auto refused = await(app.addPath(c.host, c.prefix, c.port));
        ASSERT_TRUE(refused) << qPrintable(c.prefix);
        EXPECT_EQ(refused->kind, c.kind) << qPrintable(c.prefix);
        // Each refusal's text is also shown as the app's status.
        EXPECT_EQ(app.statusMessage(), refused->text);
    }
    const auto notThere = app.removePath(host, QStringLiteral("/api"));
    ASSERT_TRUE(notThere);
    EXPECT_EQ(notThere->text, QStringLiteral("The link has no path /api"));
    EXPECT_TRUE(app.links().front().paths.isEmpty());
    // No refusal touched the saved file: it is byte-for-byte the same.
    EXPECT_EQ(linksFile(), saved);
}

} // namespace

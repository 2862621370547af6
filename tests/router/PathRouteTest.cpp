// One link, more apps by path prefix: the longest prefix a request's target falls under picks
// the app, the target reaches it unchanged, visitors count for the link, the history learns the
// app's port and WebSocket upgrades go where their path says.
#include "RouterFixture.h"
#include "router/CaptureQueue.h"
#include "router/PathRoutes.h"
#include "support/Wait.h"

#include <QWebSocket>
#include <QWebSocketServer>

using routertest::requestHead;

namespace {

TEST(PathRoutes, PrefixesMatchWholeSegmentsAndTheLongestWins) {
    const RouteRule rule{QStringLiteral("h"),
                         5173,
                         false,
                         {{QStringLiteral("/api"), 8000, false},
                          {QStringLiteral("/api/v2"), 8002, true},
                          {QStringLiteral("/ws"), 8003, false}}};
    // LinkApps takes the whole rule, so pick has the link's own port as the fallback alongside the
    // path apps.
    const PathRoutes::LinkApps apps(rule);
    const struct {
        QByteArray target;
        AppTarget app;
    } cases[] = {
        {"/", {5173, false}},
        {"/api", {8000, false}},
        {"/api/", {8000, false}},
        {"/api?q=1", {8000, false}},
        {"/api/users/7", {8000, false}},
        {"/apiary", {5173, false}},
        {"/API/users", {5173, false}},
        {"/api/v2", {8002, true}},
        {"/api/v2/x?y", {8002, true}},
        {"/api/v20", {8000, false}},
        {"/ws", {8003, false}},
        {"*", {5173, false}},
        {"http://h/api", {5173, false}},
    };
    // Each failure prints its target, so one failing entry among the thirteen can be told apart.
    for (const auto& entry : cases)
        EXPECT_EQ(apps.pick(entry.target), entry.app) << entry.target.constData();
}

TEST(PathRoutes, ValidPrefixes) {
    // Accepted prefixes start with a slash and may hold several segments, underscores and percent
    // escapes.
    for (const char* good : {"/api", "/a", "/api/v1", "/_next/static", "/%7Euser"})
        EXPECT_TRUE(PathRoutes::isValidPrefix(QString::fromLatin1(good))) << good;
    // Refused: empty, a lone slash, no leading slash, a trailing slash, a space, "?" or "#", a
    // non-ASCII character (decoded with fromUtf8 so it reaches the check as one character) and a
    // tab.
    for (const char* bad :
         {"", "/", "api", "/api/", "/a b", "/api?x", "/api#x", "/caf\xc3\xa9", "/a\tb"})
        EXPECT_FALSE(PathRoutes::isValidPrefix(QString::fromUtf8(bad))) << bad;
    // A slash and 256 letters, 257 characters in all, is refused on length alone, since the same
    // letters in short form pass above.
    EXPECT_FALSE(PathRoutes::isValidPrefix(QLatin1Char('/') + QString(256, u'a')));
}

// Routes the fixture's host to its main app and "/api" to a second TestApp. Each test can then
// tell, from the two apps' connection counts, which one a request reached.
class PathRouting : public RouterFixture {
protected:
    void SetUp() override {
        RouterFixture::SetUp();
        router->setRoutes(
            {RouteRule{host, app.port(), false, {{QStringLiteral("/api"), api.port(), false}}}});
    }

    // It is built with the fixture, before SetUp runs, so its port is known when SetUp sets the
    // routes.
    routertest::TestApp api;
};

// "/api/orders?page=2" falls under "/api", but "/apiary/index.html" does not, because "ary"
// continues the segment. The two requests carry different cf-connecting-ip values, and the visitor
// count below expects two.
TEST_F(PathRouting, EachRequestGoesToItsAppWithItsTargetUnchanged) {
    const QByteArray toApi =
        requestHead({"x-skerrow-host: shop.example.test", "cf-connecting-ip: 203.0.113.1"},
                    "GET /api/orders?page=2 HTTP/1.1");
    const QByteArray toFront =
        requestHead({"x-skerrow-host: shop.example.test", "cf-connecting-ip: 203.0.113.2"},
                    "GET /apiary/index.html HTTP/1.1");
    EXPECT_EQ(send(toApi).received, routertest::TestApp::relayedResponse);
    EXPECT_EQ(send(toFront).received, routertest::TestApp::relayedResponse);
    ASSERT_EQ(api.connections(), 1);
    ASSERT_EQ(app.connections(), 1);
    // Each app gets the request line exactly as the client sent it, with no prefix cut off.
    EXPECT_TRUE(api.received()[0].startsWith("GET /api/orders?page=2 HTTP/1.1\r\n"));
    EXPECT_TRUE(app.received()[0].startsWith("GET /apiary/index.html HTTP/1.1\r\n"));
    // Both visitors are the link's.
    EXPECT_EQ(router->visitors(host).active, 2);
}

TEST_F(PathRouting, HistoryNamesTheAppEachRequestWentTo) {
    // Setting the capture before the sends makes sure both begin events go into this queue.
    auto queue = std::make_shared<CaptureQueue>();
    router->setCapture(queue);
    send(requestHead({"x-skerrow-host: shop.example.test"}, "GET /api/x HTTP/1.1"));
    send(requestHead({"x-skerrow-host: shop.example.test"}, "GET /x HTTP/1.1"));
    QList<qint64> ports;
    ASSERT_TRUE(waitUntil([&] {
        // The queue is drained in 10 ms takes and only begin events are kept. The loop ends once
        // two ports have been gathered.
        for (const CaptureEvent& event : queue->takeAll(std::chrono::milliseconds(10))) {
            if (event.kind == CaptureEvent::Kind::begin)
                ports.append(event.appPort);
        }
        return ports.size() == 2;
    }));
    // The order is the send order: the "/api/x" request goes to the api app, the plain "/x" to the
    // main app.
    EXPECT_EQ(ports, (QList<qint64>{api.port(), app.port()}));
}

TEST_F(PathRouting, WebSocketUpgradesGoToTheAppOfTheirPath) {
    QWebSocketServer front(QStringLiteral("front"), QWebSocketServer::NonSecureMode);
    QWebSocketServer back(QStringLiteral("api"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system choose a free port for each WebSocket server.
    ASSERT_TRUE(front.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(back.listen(QHostAddress::LocalHost, 0));
    // The client names the router's own address as its Host, so that is the routed host here.
    const QString routerHost = QStringLiteral("127.0.0.1:%1").arg(routerPort);
    router->setRoutes({RouteRule{routerHost,
                                 front.serverPort(),
                                 false,
                                 {{QStringLiteral("/api"), back.serverPort(), false}}}});
    QStringList reached;
    // Each server records its own name and the path it was asked for, so the list shows which
    // server took which upgrade. setParent keeps each peer alive as long as its server.
    for (QWebSocketServer* server : {&front, &back}) {
        QObject::connect(server, &QWebSocketServer::newConnection, server, [&, server] {
            QWebSocket* peer = server->nextPendingConnection();
            peer->setParent(server);
            reached.append(server->serverName() + QLatin1Char(' ') + peer->requestUrl().path());
        });
    }
    // "/api/live" must be connected before "/live" is opened, so the expected list has the api
    // server first.
    for (const char* path : {"/api/live", "/live"}) {
        QWebSocket client;
        QNetworkRequest request(
            QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(routerPort).arg(QLatin1String(path))));
        request.setRawHeader("x-skerrow-host", routerHost.toUtf8());
        client.open(request);
        ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    }
    ASSERT_TRUE(waitUntil([&] { return reached.size() == 2; }));
    EXPECT_EQ(reached,
              (QStringList{QStringLiteral("api /api/live"), QStringLiteral("front /live")}));
}

} // namespace

// A link with a passphrase through the whole road: public edge, tunnel client, LinkRouter, app.
// Also the router's refusal of a request that did not come through the tunnel.
#include "LocalParties.h"
#include "platform/Clock.h"
#include "router/LinkRouter.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

namespace {

const QByteArray passphrase = "maple-otter-lantern-brook";

// Returns the trimmed value of the first head line whose name matches case-insensitively, or an
// empty value if none does; trimming also removes the \r left by splitting on \n.
QByteArray headerOf(const QByteArray& answer, const QByteArray& name) {
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.sliced(name.size() + 1).trimmed();
    }
    return {};
}

class AccessRoad : public ::testing::Test {
protected:
    // The order matters: the origin listens and the service runs, then the install writes the
    // tunnel's files pointing at routerPort, the tunnel starts and is awaited through its metrics
    // /ready, and only then is an edge port minted and its host routed to the origin behind the
    // passphrase.
    void SetUp() override {
        ASSERT_TRUE(origin.listen());
        ASSERT_TRUE(service.start(dir.filePath(QStringLiteral("state.json"))));
        const quint16 metricsPort = freePort();
        const InstallFiles install = installInto(service, dir.path(), metricsPort, routerPort);
        ASSERT_TRUE(tunnel.start(dir.path()));
        ASSERT_TRUE(waitUntil([&] {
            return httpCall("GET", QStringLiteral("http://127.0.0.1:%1/ready").arg(metricsPort))
                       .status == 200;
        }));
        edgePort = mintEdgePort(service, install);
        ASSERT_NE(edgePort, 0);
        host = QStringLiteral("localhost:%1").arg(edgePort);
        router.setRoutes({RouteRule{host, origin.port()}});
        router.setAccess(QByteArray(32, 'k'),
                         {LinkAccess{host, QString::fromUtf8(passphrase), QStringLiteral("Shop")}});
        ASSERT_TRUE(router.isListening());
    }

    // Goes in through the public edge; with the added Connection: close the exchange ends when the
    // far side closes.
    QByteArray visit(const QByteArray& request) { return rawExchange(edgePort, closing(request)); }

    QTemporaryDir dir;
    RecordingOrigin origin{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nthe-app-1"};
    ServiceProcess service;
    TunnelProcess tunnel;
    // Declared before `router`, so the port is chosen before the router is built with it.
    quint16 routerPort = freePort();
    LinkRouter router{routerPort, systemClock()};
    quint16 edgePort = 0;
    QString host;
};

// Logging in with next=/cart answers 303 to /cart with an access cookie; the cookie's name=value
// part, cut at the first ';', is sent back alongside the app's own cookie.
TEST_F(AccessRoad, LoginThenTheAppWithoutOurCookieOrCredentials) {
    const QByteArray form = "next=%2Fcart&passphrase=" + passphrase;
    const QByteArray loggedIn = visit("POST /.skerrow/login HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                      "application/x-www-form-urlencoded\r\nContent-Length: " +
                                      QByteArray::number(form.size()) + "\r\n\r\n" + form);
    ASSERT_TRUE(loggedIn.startsWith("HTTP/1.1 303 ")) << loggedIn.constData();
    EXPECT_EQ(headerOf(loggedIn, "Location"), "/cart");
    const QByteArray setCookie = headerOf(loggedIn, "Set-Cookie");
    const QByteArray cookie = setCookie.left(setCookie.indexOf(';'));

    const QByteArray page =
        visit("GET /cart HTTP/1.1\r\nHost: x\r\nCookie: a=1; " + cookie + "\r\n\r\n");
    EXPECT_TRUE(page.endsWith("the-app-1")) << page.constData();
    const QByteArray basic = visit("GET /api HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " +
                                   ("curl:" + passphrase).toBase64() + "\r\n\r\n");
    EXPECT_TRUE(basic.endsWith("the-app-1")) << basic.constData();
    const QByteArray wrong = visit("GET /api HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " +
                                   QByteArray("curl:nope").toBase64() + "\r\n\r\n");
    EXPECT_TRUE(wrong.startsWith("HTTP/1.1 401 ")) << wrong.constData();

    // Only the cookie visit and the correct Basic visit reach the app; the login and the wrong
    // passphrase are answered before it.
    ASSERT_EQ(origin.received.size(), 2);
    // The app's own cookie survives while the access cookie and the credentials are removed.
    EXPECT_TRUE(origin.received[0].contains("\r\nCookie: a=1\r\n"));
    for (const QByteArray& received : origin.received) {
        EXPECT_FALSE(received.contains("skerrow_access"));
        EXPECT_FALSE(received.contains("Authorization"));
    }
}

TEST_F(AccessRoad, RequestsThatSkipTheTunnelAreRefused) {
    // What a page that rebound its name to loopback sends, with the routing header forged.
    for (const QByteArray& hostLine :
         {QByteArray("evil.example:20242"), "127.0.0.1:" + QByteArray::number(routerPort)}) {
        // Sent straight to the router's port, never through the edge, carrying a forged routing
        // header and a valid passphrase; either host line is refused with 421.
        const QByteArray answer =
            rawExchange(routerPort, "GET / HTTP/1.1\r\nHost: " + hostLine + "\r\nx-skerrow-host: " +
                                        host.toUtf8() + "\r\nAuthorization: Basic " +
                                        ("u:" + passphrase).toBase64() + "\r\n\r\n");
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 421 ")) << answer.constData();
    }
    EXPECT_TRUE(origin.received.isEmpty());
    // The same request through the tunnel is served.
    EXPECT_TRUE(visit("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                      ("u:" + passphrase).toBase64() + "\r\n\r\n")
                    .endsWith("the-app-1"));
}

// Without the browser the test is skipped; with it, the page for /cart must be the login form
// carrying /cart as its next value, and the app must see nothing.
TEST_F(AccessRoad, HeadlessChromiumGetsTheLoginPage) {
    if (!chromiumInstalled())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/setup.sh installs it)";
    const BrowserPage page = headlessPage(QStringLiteral("http://localhost:%1/cart").arg(edgePort));
    ASSERT_TRUE(page.finished);
    EXPECT_TRUE(page.dom.contains("name=\"passphrase\"")) << page.dom.constData();
    EXPECT_TRUE(page.dom.contains("value=\"/cart\"")) << page.dom.constData();
    EXPECT_TRUE(origin.received.isEmpty());
}

} // namespace

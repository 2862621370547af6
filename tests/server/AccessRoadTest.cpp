// A link with a passphrase through the whole road: public edge, tunnel client, LinkRouter, app,
// with raw requests, curl and headless Chromium. Also the router's refusal of a request that did
// not come through the tunnel.
#include "LocalParties.h"
#include "TunnelledOrigin.h"
#include "platform/Clock.h"
#include "router/GuessLimiter.h"
#include "router/LinkRouter.h"
#include "support/Wait.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <gtest/gtest.h>
#include <utility>

namespace {

const QByteArray passphrase = "maple-otter-lantern-brook";

QByteArray headerOf(const QByteArray& answer, const QByteArray& name) {
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.sliced(name.size() + 1).trimmed();
    }
    return {};
}

QByteArray httpAnswer(const QByteArray& status, const QByteArray& headers, const QByteArray& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// The app behind the link as a browser uses it: a page whose script opens a WebSocket to its own
// origin and shows the echo, an API for pages of other origins, and such a page, served on the
// app's own address, that calls the API through the link. Keeps every request head it gets.
class ShopApp : public QObject {
public:
    ShopApp() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                serve(socket);
        });
        connect(&sockets_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = sockets_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QWebSocket::textMessageReceived, socket,
                        [socket](const QString& text) {
                            socket->sendTextMessage(QStringLiteral("echo: ") + text);
                        });
            }
        });
    }
    bool listen() { return server_.listen(QHostAddress::LocalHost); }
    quint16 port() const { return server_.serverPort(); }

    // What the calling page calls.
    QByteArray apiUrl;
    QList<QByteArray> heads;

private:
    void serve(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            const QByteArray bytes = socket->peek(socket->bytesAvailable());
            const qsizetype end = bytes.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = bytes.first(end + 4);
            if (bytes.size() < head.size() + headerOf(head, "Content-Length").toLongLong())
                return;
            heads.append(head);
            if (headerOf(head, "Upgrade").toLower() == "websocket") {
                // The WebSocket server reads the handshake itself and owns the socket from now.
                QObject::disconnect(socket, nullptr, socket, nullptr);
                sockets_.handleConnection(socket);
                return;
            }
            socket->readAll();
            socket->write(answer(head));
            socket->disconnectFromHost();
        });
    }

    QByteArray answer(const QByteArray& head) const {
        const QByteArray requestLine = head.left(head.indexOf("\r\n"));
        const QByteArray cors = "Access-Control-Allow-Origin: " + headerOf(head, "Origin") +
                                "\r\nAccess-Control-Allow-Credentials: true\r\n";
        if (requestLine.startsWith("OPTIONS "))
            return httpAnswer("204 No Content",
                              cors + "Access-Control-Allow-Methods: PUT\r\n"
                                     "Access-Control-Allow-Headers: x-cart\r\n",
                              {});
        if (requestLine.startsWith("PUT /api/"))
            return httpAnswer("200 OK", cors + "Content-Type: text/plain\r\n", "cart saved");
        const QByteArray html = "Content-Type: text/html\r\n";
        if (requestLine.startsWith("GET /caller "))
            return httpAnswer(
                "200 OK", html,
                "<!doctype html><title>Caller</title><script>fetch('" + apiUrl +
                    "', {method: 'PUT', credentials: 'include', headers: {'X-Cart': '7'}, "
                    "body: 'one'}).then((r) => r.text()).then("
                    "(text) => { document.body.dataset.answer = text; },"
                    "() => { document.body.dataset.answer = 'failed'; });</script>");
        return httpAnswer(
            "200 OK", html + "Set-Cookie: app_session=42; Path=/\r\n",
            "<!doctype html><title>Shop app</title><p id=\"echo\">waiting</p><script>"
            "const socket = new WebSocket('ws://' + location.host + '/live');"
            "socket.onopen = () => socket.send('hello');"
            "socket.onmessage = (event) => {"
            " document.getElementById('echo').textContent = event.data; };"
            "socket.onerror = () => {"
            " document.getElementById('echo').textContent = 'socket failed'; };</script>");
    }

    QTcpServer server_;
    QWebSocketServer sockets_{QStringLiteral("shop"), QWebSocketServer::NonSecureMode};
};

class AccessRoad : public RoutedOrigin<RecordingOrigin> {
protected:
    AccessRoad() : RoutedOrigin("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nthe-app-1") {}

    void SetUp() override {
        RoutedOrigin::SetUp();
        router.setAccess(QByteArray(32, 'k'),
                         {LinkAccess{host, QString::fromUtf8(passphrase), QStringLiteral("Shop")}});
    }

    QByteArray visit(const QByteArray& request) { return rawExchange(edgePort, closing(request)); }
};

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

    ASSERT_EQ(origin.received.size(), 2);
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

TEST_F(AccessRoad, HeadlessChromiumGetsTheLoginPage) {
    if (!chromiumInstalled())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/setup.sh installs it)";
    const BrowserPage page = headlessPage(QStringLiteral("http://localhost:%1/cart").arg(edgePort));
    ASSERT_TRUE(page.finished);
    EXPECT_TRUE(page.dom.contains("name=\"passphrase\"")) << page.dom.constData();
    EXPECT_TRUE(page.dom.contains("value=\"/cart\"")) << page.dom.constData();
    EXPECT_TRUE(origin.received.isEmpty());
}

TEST_F(AccessRoad, ChromiumLogsInThroughTheFormAndIsSlowedWhenWrong) {
    if (!chromiumInstalled())
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/setup.sh installs it)";
    ShopApp shop;
    ASSERT_TRUE(shop.listen());
    router.setRoutes({RouteRule{host, shop.port()}});
    const QString link = QStringLiteral("http://") + host;
    shop.apiUrl = link.toUtf8() + "/api/cart";
    DevToolsBrowser browser;
    ASSERT_TRUE(browser.start()) << browser.errors().constData();

    ASSERT_TRUE(browser.open(link + QStringLiteral("/cart")));
    ASSERT_TRUE(browser.waitFor(QStringLiteral(
        "document.title === 'Shop' && !!document.querySelector('[name=passphrase]')")))
        << browser.evaluate(QStringLiteral("document.documentElement.outerHTML"))
               .toString()
               .toStdString();
    // Types into the form, submits it and waits for the answer's page to load. The page left
    // behind is marked, so that the wait sees only the next one.
    const auto submit = [&](const QByteArray& guess) {
        browser.evaluate(QStringLiteral("window.left = true;"
                                        "document.querySelector('[name=passphrase]').value = '%1';"
                                        "document.querySelector('button').click();")
                             .arg(QString::fromUtf8(guess)));
        return browser.waitFor(
            QStringLiteral("!window.left && document.readyState === 'complete'"));
    };
    const auto shows = [&](const QString& text) {
        return browser.evaluate(
                   QStringLiteral("document.body.innerText.includes('%1')").arg(text)) ==
               QJsonValue(true);
    };
    for (int i = 0; i < GuessLimiter::freeAttempts; ++i) {
        ASSERT_TRUE(submit("guess"));
        EXPECT_TRUE(shows(QStringLiteral("That passphrase is not right."))) << i;
    }
    ASSERT_TRUE(submit("guess"));
    EXPECT_TRUE(shows(QStringLiteral("Too many attempts. Try again in 1 s.")));
    // Once that wait is over, the next wrong passphrase waits twice as long.
    ASSERT_TRUE(
        waitUntil([&] { return submit("guess") && shows(QStringLiteral("Try again in 2 s.")); },
                  std::chrono::seconds(10)));
    // Even the right passphrase waits, and is told for how long. Sent from the page itself, so it
    // arrives well within the wait.
    const QString lockedOut =
        browser
            .evaluate(QStringLiteral("fetch('/.skerrow/login', {method: 'POST', body: new "
                                     "URLSearchParams({passphrase: '%1'}), redirect: 'manual'})"
                                     ".then((r) => r.status + ' ' + r.headers.get('Retry-After'))")
                          .arg(QString::fromUtf8(passphrase)))
            .toString();
    EXPECT_TRUE(lockedOut == QStringLiteral("429 2") || lockedOut == QStringLiteral("429 1"))
        << lockedOut.toStdString();
    EXPECT_TRUE(shop.heads.isEmpty());

    // After the wait, the right passphrase opens the page first asked for, and its WebSocket.
    const QString inTheApp = QStringLiteral("!!document.getElementById('echo')");
    ASSERT_TRUE(waitUntil(
        [&] { return submit(passphrase) && browser.evaluate(inTheApp) == QJsonValue(true); },
        std::chrono::seconds(10)));
    EXPECT_EQ(browser.evaluate(QStringLiteral("location.pathname")).toString(),
              QStringLiteral("/cart"));
    const QString echo = QStringLiteral("document.getElementById('echo').textContent");
    EXPECT_TRUE(browser.waitFor(echo + QStringLiteral(" === 'echo: hello'")))
        << browser.evaluate(echo).toString().toStdString();

    // A page of another origin calls the app's API through the link: the preflight passes without
    // credentials, and the call itself carries the cookie.
    ASSERT_TRUE(browser.open(QStringLiteral("http://localhost:%1/caller").arg(shop.port())));
    EXPECT_TRUE(browser.waitFor(QStringLiteral("document.body.dataset.answer !== undefined")));
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.body.dataset.answer")).toString(),
              QStringLiteral("cart saved"));

    // curl with Basic credentials.
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-u"),
                                        QStringLiteral("anyone:") + QString::fromUtf8(passphrase),
                                        link + QStringLiteral("/cart")});
    // The app answers from this thread: wait with its events running.
    ASSERT_TRUE(waitUntil([&] { return curl.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(curl.readAllStandardOutput().contains("<p id=\"echo\">"));

    // The app got every request passed on, and none of ours.
    QList<QByteArray> handshakes;
    QList<QByteArray> preflights;
    for (const QByteArray& head : std::as_const(shop.heads)) {
        // The calling page came from the app's own address, not through the link, so the browser
        // sent it every cookie of the name, ours too. The router names the app "localhost".
        if (headerOf(head, "Host") != "localhost")
            continue;
        EXPECT_FALSE(head.contains("skerrow_access")) << head.constData();
        EXPECT_TRUE(headerOf(head, "Authorization").isEmpty()) << head.constData();
        if (!headerOf(head, "Sec-WebSocket-Key").isEmpty())
            handshakes.append(head);
        if (head.startsWith("OPTIONS "))
            preflights.append(head);
    }
    ASSERT_EQ(handshakes.size(), 1);
    EXPECT_EQ(headerOf(handshakes[0], "Cookie"), "app_session=42");
    ASSERT_EQ(preflights.size(), 1);
    EXPECT_EQ(headerOf(preflights[0], "Access-Control-Request-Method"), "PUT");
    EXPECT_TRUE(headerOf(preflights[0], "Cookie").isEmpty());

    // The login page and the refusals are counted, apart from the one visitor.
    const TurnedAway turnedAway = router.turnedAway(host);
    EXPECT_EQ(turnedAway.loginPages, 1);
    EXPECT_GE(turnedAway.refused, GuessLimiter::freeAttempts + 3);
    const QList<VisitorDetail> visitors = router.visitorDetails(host);
    EXPECT_TRUE(std::any_of(visitors.begin(), visitors.end(), [](const VisitorDetail& visitor) {
        return visitor.userAgent.contains(QStringLiteral("HeadlessChrome"));
    }));
}

} // namespace

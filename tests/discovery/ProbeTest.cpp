/*
 * Tests the page probe functions of PortScanner against in-process servers: TinyHttpServer for
 * canned answers and silence, a bare QTcpServer for raw connection behaviour, and HttpsApp for
 * TLS. They cover connect tests, fetching a port's page over IPv4, IPv6 and TLS, the body cap, the
 * answer wait, favicon lookup and its retry delay, and raw URL fetches. ManualClock hands favicon
 * a clock the test moves by hand, so the thirty-second retry is checked without sleeping.
 */
#include "TinyHttpServer.h"
#include "discovery/PageProbe.h"
#include "support/HttpsApp.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace PortScanner;

namespace {

// Encodes a square red PNG in memory, so icon tests can compare the decoded width with the size
// they served.
QByteArray pngBytes(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString base(quint16 port) {
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

// A clock the test moves by hand.
struct ManualClock {
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The lambda captures this and reads now on every call, so it must not outlive the
    // ManualClock.
    Clock clock() {
        return [this] { return now; };
    }
};

TEST(PageProbe, ConnectTestSucceedsOnlyWhereSomethingListens) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    EXPECT_TRUE(tcpConnect(QStringLiteral("127.0.0.1"), listener.serverPort(), connectTimeoutMs));
    // The port comes from a listener that has just closed, so the connection there is expected to
    // be refused.
    const quint16 closed = listener.serverPort();
    listener.close();
    EXPECT_FALSE(tcpConnect(QStringLiteral("127.0.0.1"), closed, connectTimeoutMs));
    EXPECT_FALSE(tcpConnect(QStringLiteral("not-numeric.invalid"), 80, connectTimeoutMs));
}

TEST(PageProbe, PageAnsweredWithAnyStatusCounts) {
    TinyHttpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    server.setAnswer("/", {404, "text/html", "<title>Nope</title>"});
    const auto page = httpGet(server.port());
    ASSERT_TRUE(page);
    // The reported URL is the one that answered, and a 404 body still comes back as the page.
    EXPECT_EQ(page->first, base(server.port()));
    EXPECT_EQ(page->second, QStringLiteral("<title>Nope</title>"));
}

TEST(PageProbe, IPv6OnlyServerIsReachedThroughLoopbackSix) {
    TinyHttpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHostIPv6));
    server.setAnswer("/", {200, "text/html", "six"});
    // Nothing listens on IPv4, so httpGet has to reach ::1 and report a bracketed IPv6 URL.
    EXPECT_FALSE(tcpConnect(QStringLiteral("127.0.0.1"), server.port(), connectTimeoutMs));
    EXPECT_TRUE(tcpConnect(QStringLiteral("::1"), server.port(), connectTimeoutMs));
    const auto page = httpGet(server.port());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->first, QStringLiteral("http://[::1]:%1/").arg(server.port()));
}

TEST(PageProbe, PageIsCutAtItsCapAndACutCharacterMeansNoPage) {
    TinyHttpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    server.setAnswer("/", {200, "text/html", QByteArray(10000, 'a')});
    const auto page = httpGet(server.port());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->second.size(), pageBodyCap);

    // Two-byte characters starting at an odd offset: the cut falls inside one.
    server.setAnswer("/", {200, "text/html", "a" + QByteArray("\xC3\xA9").repeated(5000)});
    // A half character at the cut makes httpGet return no page at all rather than a shortened one.
    EXPECT_FALSE(httpGet(server.port()));
}

TEST(PageProbe, SilentPortCostsNoMoreThanTheWaitPerHost) {
    TinyHttpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::Any));
    server.setSilent(true);
    QElapsedTimer elapsed;
    elapsed.start();
    // Listening on Any lets both loopback hosts connect and then wait with no answer.
    EXPECT_FALSE(httpGet(server.port()));
    // Two hosts, each waited on for 0.45 s at most; the slack covers a loaded machine.
    EXPECT_LT(elapsed.elapsed(), 2 * answerWaitMs + 400);
}

TEST(PageProbe, IconFromLinkTagResolvedAgainstThePage) {
    TinyHttpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    server.setAnswer("/img/f.png", {200, "image/png", pngBytes(16)});
    const QString body = QStringLiteral("<link href=img/f.png rel=\"icon\">");
    // The relative href img/f.png is resolved against the page URL, giving /img/f.png on the same
    // port.
    const auto icon = favicon(server.port(), base(server.port()), body);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 16);
    // A good icon is kept: no second request.
    EXPECT_TRUE(favicon(server.port(), base(server.port()), body));
    EXPECT_EQ(server.hits("/img/f.png"), 1);
}

TEST(PageProbe, IconFallsBackToFaviconIco) {
    TinyHttpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    server.setAnswer("/favicon.ico", {200, "image/png", pngBytes(8)});
    // With no link tag, favicon.ico is requested at the server root even though the page is under
    // /deep/.
    const auto icon = favicon(server.port(), base(server.port()) + QStringLiteral("deep/page"),
                              QStringLiteral("<p>no links</p>"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(server.hits("/favicon.ico"), 1);
}

TEST(PageProbe, FailedIconIsRetriedOnlyAfterThirtySeconds) {
    TinyHttpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    ManualClock time;
    const QString notImage = QStringLiteral("<link rel=icon href=/bad.png>");
    server.setAnswer("/bad.png", {200, "image/png", "not an image"});
    const QString missing = QStringLiteral("<link rel=icon href=/missing.png>");

    // A body that does not decode as an image and a path with no answer set both count as
    // failures.
    for (const QString& body : {notImage, missing}) {
        EXPECT_FALSE(favicon(server.port(), base(server.port()), body, time.clock()));
    }
    // At 29 seconds neither icon is fetched again, as the hit counts of 1 show.
    time.now = time.now.addSecs(29);
    EXPECT_FALSE(favicon(server.port(), base(server.port()), notImage, time.clock()));
    EXPECT_FALSE(favicon(server.port(), base(server.port()), missing, time.clock()));
    EXPECT_EQ(server.hits("/bad.png"), 1);
    EXPECT_EQ(server.hits("/missing.png"), 1);

    server.setAnswer("/bad.png", {200, "image/png", pngBytes(4)});
    // At 30 seconds the retry happens, the now valid PNG decodes, and bad.png is hit a second
    // time.
    time.now = time.now.addSecs(1);
    EXPECT_TRUE(favicon(server.port(), base(server.port()), notImage, time.clock()));
    EXPECT_EQ(server.hits("/bad.png"), 2);
}

TEST(PageProbe, RawFetchHonoursOkOnlyAndCap) {
    TinyHttpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    server.setAnswer("/x", {500, "text/plain", "oops"});
    const QString url = base(server.port()) + QStringLiteral("x");
    // With the third argument true a 500 gives nothing; with false the body comes back cut to 2
    // bytes. An unparsable URL gives nothing.
    EXPECT_FALSE(httpGet(url, 100, true));
    EXPECT_EQ(httpGet(url, 2, false), QByteArray("oo"));
    EXPECT_FALSE(httpGet(QStringLiteral("http://[::1"), 100, false));
}

} // namespace

namespace {

TEST(PageProbe, HttpsPageIsReadWhateverItsCertificate) {
    const HttpsApp app;
    ASSERT_NE(app.port(), 0);
    // The probe runs twice, so the second probe, made after the first has succeeded over TLS, must
    // also read the page.
    for (int probe = 0; probe < 2; ++probe) {
        const auto page = httpGet(app.port());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->first, QStringLiteral("https://127.0.0.1:%1/").arg(app.port()));
        EXPECT_TRUE(servesHttps(page->first));
        EXPECT_EQ(pageTitle(page->second), QStringLiteral("Secure shop"));
    }
}

// A port that hangs up on plain HTTP is asked over TLS once; while TLS gives no page either, the
// next probes within the retry delay ask only over plain HTTP.
TEST(PageProbe, PortThatSpeaksNeitherIsNotAskedOverTlsAgainSoon) {
    QTcpServer hangsUp;
    ASSERT_TRUE(hangsUp.listen(QHostAddress::LocalHost));
    // A TLS handshake record starts with 0x16.
    int hellos = 0;
    // Each accepted socket is aborted on its first bytes, so neither a plain request nor a
    // handshake gets an answer; hellos counts connections that opened with a TLS record.
    QObject::connect(&hangsUp, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = hangsUp.nextPendingConnection()) {
            QObject::connect(socket, &QIODevice::readyRead, socket, [&hellos, socket] {
                hellos += socket->peek(1) == QByteArray(1, '\x16') ? 1 : 0;
                socket->abort();
            });
        }
    });
    EXPECT_FALSE(httpGet(hangsUp.serverPort()));
    EXPECT_EQ(hellos, 1);
    EXPECT_FALSE(httpGet(hangsUp.serverPort()));
    EXPECT_EQ(hellos, 1);
}

} // namespace

// A client's connection kept for its next request: which answers keep it, where a request or an
// answer ends, and what the head limits do to a kept connection that stays silent.
#include "RouterFixture.h"
#include "support/Wait.h"

#include <QTcpSocket>

using routertest::requestHead;

namespace {

using namespace std::chrono_literals;

const QByteArray route = "x-skerrow-host: shop.example.test";

QByteArray keptRequest(const QByteArray& requestLine, const QList<QByteArray>& lines = {}) {
    return requestHead(QList<QByteArray>{route, "Connection: keep-alive"} + lines, requestLine);
}

// Asks for the connection's end, so every exchange ends with the answer to it.
const QByteArray secondRequest = requestHead({route}, "GET /second HTTP/1.1");
const QByteArray secondAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";
const QByteArray secondRelayed =
    "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond";

struct Case {
    const char* name;
    QByteArray first;
    QByteArray answer;
    // The answer as the client gets it.
    QByteArray relayed;
    // The second request, sent in the same write right behind the first, is answered too.
    bool kept;
};

TEST_F(RouterFixture, AConnectionIsKeptOnlyWhenBothEndsOfTheExchangeAreKnown) {
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "5;ext=1\r\nhello\r\n0\r\nTrailer: t\r\n\r\n";
    const QList<Case> cases{
        {"sized answer", keptRequest("GET /first HTTP/1.1"),
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
        {"chunked answer with trailers", keptRequest("GET /first HTTP/1.1"), chunked, chunked,
         true},
        {"answer to HEAD", keptRequest("HEAD /first HTTP/1.1"),
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true},
        {"no content", keptRequest("DELETE /first HTTP/1.1"), "HTTP/1.1 204 No Content\r\n\r\n",
         "HTTP/1.1 204 No Content\r\n\r\n", true},
        {"sized request body", keptRequest("POST /first HTTP/1.1", {"Content-Length: 5"}) + "hello",
         "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", true},
        {"chunked request body",
         keptRequest("POST /first HTTP/1.1", {"Transfer-Encoding: chunked"}) +
             "5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", true},
        {"answer that ends with the connection", keptRequest("GET /first HTTP/1.1"),
         "HTTP/1.1 200 OK\r\n\r\nuntil the end",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", false},
        {"client asking to close", requestHead({route}, "GET /first HTTP/1.1"),
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", false},
        {"HTTP/1.0 client", keptRequest("GET /first HTTP/1.0"),
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routertest::TestApp caseApp;
        router->setRoutes({RouteRule{host, caseApp.port()}});
        caseApp.onRequest = [&](QTcpSocket* socket, const QByteArray& received) {
            socket->write(received.startsWith("GET /second ") ? secondAnswer : c.answer);
            socket->disconnectFromHost();
        };
        const routertest::Exchange exchange = send(c.first + secondRequest);
        EXPECT_TRUE(exchange.closed);
        EXPECT_EQ(exchange.received, c.kept ? c.relayed + secondRelayed : c.relayed);
        if (!c.kept)
            continue;
        // The app gets each request on a connection of its own, exactly as far as it goes.
        ASSERT_EQ(caseApp.connections(), 2);
        const QByteArray firstBody = c.first.sliced(c.first.indexOf("\r\n\r\n") + 4);
        EXPECT_TRUE(caseApp.received()[0].endsWith("\r\n\r\n" + firstBody));
        EXPECT_TRUE(caseApp.received()[1].startsWith("GET /second HTTP/1.1\r\n"));
    }
}

// The next request comes after the first answer, on a connection that sat idle in between.
TEST_F(RouterFixture, AKeptConnectionServesRequestsThatComeLater) {
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, routerPort);
    ASSERT_TRUE(client.waitForConnected(5000));
    QByteArray received;
    QObject::connect(&client, &QIODevice::readyRead, [&] { received += client.readAll(); });
    const QByteArray answered = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (int request = 1; request <= 3; ++request) {
        client.write(keptRequest("GET / HTTP/1.1"));
        ASSERT_TRUE(waitUntil([&] { return received.size() >= request * answered.size(); }));
    }
    EXPECT_EQ(received, answered + answered + answered);
    EXPECT_EQ(app.connections(), 3);
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
}

// A kept connection waiting for its next head is like any connection reading its head: silent
// for the head time limit, it is closed.
TEST(KeptConnections, ASilentKeptConnectionEndsAtTheHeadIdleTimeout) {
    routertest::TestApp app;
    const quint16 port = routertest::freePort();
    ConnectionLimits limits;
    limits.headIdleTimeout = 300ms;
    LinkRouter router(port, systemClock(), limits);
    router.setRoutes({RouteRule{QStringLiteral("shop.example.test"), app.port()}});
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    QByteArray received;
    QObject::connect(&client, &QIODevice::readyRead, [&] { received += client.readAll(); });
    client.write(keptRequest("GET / HTTP/1.1"));
    ASSERT_TRUE(waitUntil([&] { return received.endsWith("ok"); }));
    EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5s));
}

} // namespace

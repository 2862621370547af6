// The relay between a client and the app over real TCP: the response head rewrite, the byte
// streams both ways, upgraded connections and the 502 answer.
#include "RouterFixture.h"
#include "support/PatternedBytes.h"
#include "support/Wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

using routertest::requestHead;

namespace {

// A plain GET routed to the fixture's host. The tests below vary only what the app sends back.
const QByteArray routedGet = requestHead({"x-skerrow-host: shop.example.test"});

TEST_F(RouterFixture, KeepAliveResponseReachesTheClientWithConnectionClose) {
    // The answer holds both "Connection: keep-alive" and an upper-case "CONNECTION: Upgrade". The
    // expected relay drops every Connection line whatever its case, keeps Keep-Alive, and appends
    // one "Connection: close" as the head's last line.
    app.response = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5, max=100\r\n"
                   "Content-Length: 5\r\nCONNECTION: Upgrade\r\n\r\nhello";
    EXPECT_EQ(send(routedGet).received,
              "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5, max=100\r\nContent-Length: 5\r\n"
              "Connection: close\r\n\r\nhello");
}

// The head is cut inside a header name, between "\r" and "\n", and inside the closing "\r\n\r\n",
// so the end of the head never arrives in one piece.
TEST_F(RouterFixture, ResponseHeadSplitOverReadsIsRewrittenWhenComplete) {
    const QList<QByteArray> pieces = {"HTTP/1.1 200 OK\r\nConn", "ection: keep-alive\r\nX-A: 1\r",
                                      "\n\r", "\nbody"};
    app.onRequest = [&](QTcpSocket* socket, const QByteArray&) {
        // LowDelayOption turns off Nagle's algorithm, and each piece is flushed before the next is
        // written, so the pieces tend to reach the router as separate reads.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        for (const QByteArray& piece : pieces) {
            socket->write(piece);
            waitUntil([&] { return socket->bytesToWrite() == 0; });
        }
        socket->disconnectFromHost();
    };
    EXPECT_EQ(send(routedGet).received,
              "HTTP/1.1 200 OK\r\nX-A: 1\r\nConnection: close\r\n\r\nbody");
}

// These heads must pass byte for byte: one too long to rewrite, one with a 0xff byte in a header
// value, one with no end of head before the connection closes, and a 101 answer whose "Connection:
// Upgrade" stays in place.
TEST_F(RouterFixture, ResponseHeadsThatCannotBeRewrittenPassUnchanged) {
    const QByteArray longHead =
        "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX-Big: " + QByteArray(65536, 'b') +
        "\r\n\r\nbody";
    const QByteArray justFits = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX-Big: ";
    // justFits is 17 + 24 + 7 = 48 bytes, so 65487 'c' bytes bring the head to exactly 65535
    // before its closing "\r\n\r\n".
    const QByteArray headOfLimit = justFits + QByteArray(65535 - justFits.size(), 'c');
    for (const QByteArray& unchanged :
         {longHead, QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX: \xff\r\n\r\nx"),
          QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nno end of head"),
          QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\n\r\n")}) {
        app.response = unchanged;
        EXPECT_EQ(send(routedGet).received, unchanged) << unchanged.left(80).constData();
    }
    // A head of exactly 65535 bytes is still rewritten.
    app.response = headOfLimit + "\r\n\r\n";
    EXPECT_EQ(send(routedGet).received,
              "HTTP/1.1 200 OK\r\nX-Big: " + headOfLimit.sliced(justFits.size()) +
                  "\r\nConnection: close\r\n\r\n");
}

// The app closes without writing anything. The client then sees its connection closed and gets no
// bytes at all, not even a 502.
TEST_F(RouterFixture, AppThatClosesWithoutAnsweringClosesTheClient) {
    app.onRequest = [](QTcpSocket* socket, const QByteArray&) { socket->disconnectFromHost(); };
    const routertest::Exchange answer = send(routedGet);
    EXPECT_TRUE(answer.closed);
    EXPECT_TRUE(answer.received.isEmpty());
}

TEST_F(RouterFixture, NoAppOnThePortGetsExactly502) {
    router->setRoutes({RouteRule{host, routertest::freePort()}});
    const routertest::Exchange answer = send(routedGet);
    EXPECT_TRUE(answer.closed);
    // The stated Content-Length of 18 is the size of "origin unavailable".
    EXPECT_EQ(answer.received, "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\n"
                               "Content-Length: 18\r\nConnection: close\r\n\r\n"
                               "origin unavailable");
    // A port that cannot exist is just as unavailable.
    router->setRoutes({RouteRule{host, 70000}});
    // 70000 is beyond the 16-bit port range, and the expected answer is still the same 502 start
    // line.
    EXPECT_TRUE(send(routedGet).received.startsWith("HTTP/1.1 502 Bad Gateway\r\n"));
}

TEST_F(RouterFixture, BodySentAfterTheHeadReachesTheAppInOrder) {
    QByteArray body;
    // 300000 bytes cycling from 'a' to 'z', so lost or reordered bytes change the compared body.
    for (int i = 0; i < 300000; ++i)
        body.append(static_cast<char>('a' + i % 26));
    const QByteArray head = requestHead(
        {"x-skerrow-host: shop.example.test", "Content-Length: " + QByteArray::number(body.size())},
        "PUT /upload HTTP/1.1");
    // The app answers only once it holds the whole body.
    app.onRequest = [](QTcpSocket*, const QByteArray&) {};
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, routerPort);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(head);
    // Waiting for the app's connection before writing the body means the body reaches the router
    // after the head was forwarded, not in the same read.
    ASSERT_TRUE(waitUntil([&] { return app.connections() == 1; }));
    client.write(body);
    ASSERT_TRUE(waitUntil([&] { return app.received().front().endsWith(body.right(100)); }));
    const QByteArray received = app.received().front();
    // Everything after the head's blank line must equal the body exactly, with nothing added or
    // missing.
    EXPECT_EQ(received.sliced(received.indexOf("\r\n\r\n") + 4), body);
}

// An app that takes its upload slowly: the router must hold back what the app cannot take yet
// and still deliver every byte, in order, without reading the client further ahead.
TEST_F(RouterFixture, UploadToASlowReaderArrivesIntact) {
    // 4 MiB read at 64 KiB per tick takes at least 64 ticks, which leaves the router holding
    // unsent bytes much of the time.
    constexpr qsizetype bodySize = qsizetype{4} * 1024 * 1024;
    constexpr qint64 appReadPerTick = qint64{64} * 1024;
    const QByteArray body = patternedBytes(bodySize);
    QTcpServer slowApp;
    ASSERT_TRUE(slowApp.listen(QHostAddress::LocalHost, 0));
    router->setRoutes({RouteRule{host, slowApp.serverPort()}});
    QByteArray received;
    QTimer reader;
    QTcpSocket* appSide = nullptr;
    QObject::connect(&slowApp, &QTcpServer::newConnection, [&] {
        appSide = slowApp.nextPendingConnection();
        // Capping Qt's read buffer at 64 KiB leaves the rest in the kernel. The router's writes to
        // the app then back up instead of draining at once.
        appSide->setReadBufferSize(appReadPerTick);
        QObject::connect(&reader, &QTimer::timeout,
                         [&] { received += appSide->read(appReadPerTick); });
        reader.start(1);
    });

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, routerPort);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(requestHead(
        {"x-skerrow-host: shop.example.test", "Content-Length: " + QByteArray::number(bodySize)},
        "PUT /upload HTTP/1.1"));
    client.write(body);
    // Only bytes after the forwarded head's blank line are counted, so a head the router rewrote
    // does not change when the wait ends.
    const auto complete = [&] {
        const qsizetype end = received.indexOf("\r\n\r\n");
        return end >= 0 && received.size() - end - 4 >= bodySize;
    };
    ASSERT_TRUE(waitUntil(complete, std::chrono::seconds(30)));
    EXPECT_TRUE(received.sliced(received.indexOf("\r\n\r\n") + 4) == body);
}

TEST_F(RouterFixture, WebSocketSessionPassesFramesBothWays) {
    QWebSocketServer server(QStringLiteral("app"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // The client names the router's own address as its Host, so that is the routed host here.
    const QString routerHost = QStringLiteral("127.0.0.1:%1").arg(routerPort);
    router->setRoutes({RouteRule{routerHost, server.serverPort()}});
    QList<QString> serverGot;
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        QWebSocket* peer = server.nextPendingConnection();
        peer->setParent(&server);
        // The handlers take peer as their context, so they go away with peer, which is parented to
        // the server.
        QObject::connect(peer, &QWebSocket::textMessageReceived, peer, [&, peer](const QString& m) {
            serverGot.append(m);
            peer->sendTextMessage(QStringLiteral("echo:") + m);
        });
        QObject::connect(peer, &QWebSocket::binaryMessageReceived, peer,
                         [peer](const QByteArray& m) { peer->sendBinaryMessage(m + m); });
    });

    QWebSocket client;
    QList<QString> clientGot;
    QByteArray binaryGot;
    QObject::connect(&client, &QWebSocket::textMessageReceived,
                     [&](const QString& m) { clientGot.append(m); });
    QObject::connect(&client, &QWebSocket::binaryMessageReceived,
                     [&](const QByteArray& m) { binaryGot = m; });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(routerPort)));
    request.setRawHeader("x-skerrow-host", routerHost.toUtf8());
    client.open(request);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));

    client.sendTextMessage(QStringLiteral("one"));
    client.sendTextMessage(QStringLiteral("two"));
    // The server answers a binary message with it doubled, so 200000 bytes must come back as
    // 400000.
    const QByteArray big(200000, 'z');
    client.sendBinaryMessage(big);
    // binaryGot is replaced by each whole message. Any non-empty value therefore means the doubled
    // reply has arrived in full.
    ASSERT_TRUE(waitUntil([&] { return clientGot.size() == 2 && !binaryGot.isEmpty(); }));
    EXPECT_EQ(serverGot, (QList<QString>{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(clientGot, (QList<QString>{QStringLiteral("echo:one"), QStringLiteral("echo:two")}));
    EXPECT_EQ(binaryGot, big + big);

    // Closing one side ends the relayed connection on the other.
    client.close();
    // Waiting for UnconnectedState shows the close handshake went through the relay and the
    // connection ended.
    EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

} // namespace

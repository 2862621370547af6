// Apps that serve HTTPS with a certificate of their own making: the router speaks TLS to them on
// loopback, asks for "localhost" in Host and in the handshake, resumes the app's last session,
// and relays bodies and WebSocket sessions over it as over plain TCP.
#include "RouterTestKit.h"
#include "router/LinkRouter.h"
#include "support/HttpsApp.h"
#include "support/Wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <gtest/gtest.h>

using routertest::requestHead;

namespace {

const QString host = QStringLiteral("shop.example.test");

QByteArray bodyOf(const QByteArray& answer) {
    return answer.sliced(answer.indexOf("\r\n\r\n") + 4);
}

class AppHttps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(app.port(), 0);
        routerPort = routertest::freePort();
        router = std::make_unique<LinkRouter>(routerPort, clock.clock());
        router->setRoutes({RouteRule{host, app.port(), true}});
        ASSERT_TRUE(router->isListening());
    }

    routertest::ManualClock clock;
    HttpsApp app;
    quint16 routerPort = 0;
    std::unique_ptr<LinkRouter> router;
};

TEST_F(AppHttps, RequestsReachTheAppOverTlsAskingForLocalhost) {
    // Two requests on one visitor connection: each gets a TLS connection of its own to the app.
    const QByteArray first =
        requestHead({"x-skerrow-host: shop.example.test", "Connection: keep-alive"},
                    "GET /seen/a?b=1 HTTP/1.1");
    const QByteArray second =
        requestHead({"x-skerrow-host: shop.example.test"}, "GET /seen/two HTTP/1.1");
    const routertest::Exchange answer = routertest::exchange(routerPort, first + second);
    ASSERT_TRUE(answer.closed);
    const qsizetype split = answer.received.indexOf("HTTP/1.1 200", 1);
    ASSERT_GT(split, 0) << answer.received.constData();
    EXPECT_TRUE(answer.received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(bodyOf(answer.received.first(split)),
              "host=localhost sni=localhost target=/seen/a?b=1 resumed=False");
    // The second connection resumes the session the first one got: no full handshake again.
    EXPECT_EQ(bodyOf(answer.received.sliced(split)),
              "host=localhost sni=localhost target=/seen/two resumed=True");
}

TEST_F(AppHttps, LargeBodiesPassBothWaysIntact) {
    constexpr int answerSize = 3'000'000;
    const routertest::Exchange download = routertest::exchange(
        routerPort, requestHead({"x-skerrow-host: shop.example.test"},
                                "GET /bytes/" + QByteArray::number(answerSize) + " HTTP/1.1"));
    const QByteArray got = bodyOf(download.received);
    ASSERT_EQ(got.size(), answerSize);
    bool patterned = true;
    for (int i = 0; i < answerSize && patterned; ++i)
        patterned = static_cast<unsigned char>(got[i]) == i % 251;
    EXPECT_TRUE(patterned);

    constexpr qsizetype uploadSize = qsizetype{4} * 1024 * 1024;
    const QByteArray upload = requestHead({"x-skerrow-host: shop.example.test",
                                           "Content-Length: " + QByteArray::number(uploadSize)},
                                          "POST /upload HTTP/1.1") +
                              QByteArray(uploadSize, 'u');
    EXPECT_EQ(bodyOf(routertest::exchange(routerPort, upload).received),
              QByteArray::number(uploadSize));
}

TEST_F(AppHttps, WebSocketSessionRunsOverTls) {
    // The client names the router's own address as its Host, so that is the routed host here.
    const QString routerHost = QStringLiteral("127.0.0.1:%1").arg(routerPort);
    router->setRoutes({RouteRule{routerHost, app.port(), true}});
    QWebSocket client;
    QList<QString> got;
    QObject::connect(&client, &QWebSocket::textMessageReceived,
                     [&](const QString& message) { got.append(message); });
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/hmr").arg(routerPort)));
    request.setRawHeader("x-skerrow-host", routerHost.toUtf8());
    client.open(request);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.sendTextMessage(QStringLiteral("one"));
    client.sendTextMessage(QString(70000, u'x'));
    ASSERT_TRUE(waitUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], QStringLiteral("/ws/hmr one"));
    EXPECT_EQ(got[1], QStringLiteral("/ws/hmr ") + QString(70000, u'x'));
}

TEST_F(AppHttps, AppThatDoesNotSpeakTlsIsUnavailable) {
    // A plain HTTP server's answer to a TLS hello: a 400, then the end.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&plain, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = plain.nextPendingConnection();
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket] {
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    router->setRoutes({RouteRule{host, plain.serverPort(), true}});
    const routertest::Exchange answer =
        routertest::exchange(routerPort, requestHead({"x-skerrow-host: shop.example.test"}));
    EXPECT_TRUE(answer.received.startsWith("HTTP/1.1 502 Bad Gateway\r\n"))
        << answer.received.constData();
}

} // namespace

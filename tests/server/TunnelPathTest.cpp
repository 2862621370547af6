// The whole public road on loopback: edge -> tunnel -> origin, with both programs as processes.
#include "LocalParties.h"
#include "TunnelledOrigin.h"
#include "support/Wait.h"

#include <QDateTime>
#include <QWebSocket>
#include <QWebSocketServer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Content-Length 11 counts "hello", the NUL and "world". Taking sizeof minus one drops only the
// terminator and keeps the inner NUL, which a plain C-string constructor would stop at.
constexpr char originAnswerBytes[] =
    "HTTP/1.1 201 Created\r\nContent-Length: 11\r\nX-Origin: yes\r\n"
    "Connection: close\r\n\r\nhello\0world";
const QByteArray originAnswer(originAnswerBytes, sizeof originAnswerBytes - 1);

class TunnelPath : public TunnelledOrigin<RecordingOrigin> {
protected:
    // Every test here starts with an origin that answers originAnswer.
    TunnelPath() : TunnelledOrigin(originAnswer) {}
};

TEST_F(TunnelPath, ARequestReachesTheOriginWithTheEdgeHeadersAndItsAnswerComesBackWhole) {
    // The request carries claimed values under the edge's own header names, x-skerrow-host and the
    // connecting-IP header, so the checks below can see them replaced.
    const QByteArray request =
        "POST /cart?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(edgePort) +
        "\r\nX-Custom: Kept As Is\r\nx-skerrow-host: spoofed.example\r\n"
        "CF-Connecting-IP: 198.51.100.1\r\nContent-Length: 4\r\n\r\nbody";
    const QByteArray answer = rawExchange(edgePort, closing(request));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 201 Created\r\n")) << answer.constData();
    // Header names come back lowercased, so the origin's X-Origin is looked for as x-origin.
    EXPECT_TRUE(answer.contains("\r\nx-origin: yes\r\n")) << answer.constData();
    // Given an explicit length of 15, so the NUL is part of what must match.
    EXPECT_TRUE(answer.endsWith(QByteArray("\r\n\r\nhello\0world", 15))) << answer.constData();

    ASSERT_EQ(origin.received.size(), 1);
    const QByteArray got = origin.received[0];
    const QByteArray host = "localhost:" + QByteArray::number(edgePort);
    EXPECT_TRUE(got.startsWith("POST /cart?x=1 HTTP/1.1\r\n")) << got.constData();
    EXPECT_TRUE(got.contains("\r\nx-custom: Kept As Is\r\n"));
    EXPECT_TRUE(got.contains("\r\nx-skerrow-host: " + host + "\r\n"));
    // The Host is the link's name, whichever address the visitor used for it.
    EXPECT_TRUE(got.contains("\r\nHost: " + host + "\r\n")) << got.constData();
    // Matching the loopback address followed by a colon catches a leftover Host value, but not the
    // connecting-IP line, whose value ends in CRLF.
    EXPECT_FALSE(got.contains("127.0.0.1:"));
    EXPECT_TRUE(got.contains("\r\ncf-connecting-ip: 127.0.0.1\r\n"));
    // What the visitor claimed under the edge's own names does not pass.
    EXPECT_FALSE(got.contains("spoofed.example"));
    EXPECT_FALSE(got.contains("198.51.100.1"));
    EXPECT_TRUE(got.endsWith("\r\n\r\nbody"));
    // The connection may serve the next request: nothing asks the origin to close it.
    EXPECT_FALSE(got.toLower().contains("\r\nconnection:")) << got.constData();
}

TEST_F(TunnelPath, LargeBodiesStreamBothWaysIntact) {
    // The payload is 6 MiB of patterned bytes, so a lost or shifted piece breaks the match.
    QByteArray payload(qsizetype{6} * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    // Answers every request with the payload as its body, so both directions carry 6 MiB.
    RecordingOrigin echo{"HTTP/1.1 200 OK\r\nContent-Length: " +
                         QByteArray::number(payload.size()) + "\r\n\r\n" + payload};
    ASSERT_TRUE(echo.listen());
    // Point a second install's tunnel at the large origin.
    QTemporaryDir other;
    const quint16 otherMetrics = freePort();
    const InstallFiles second = installInto(service, other.path(), otherMetrics, echo.port());
    TunnelProcess otherTunnel;
    ASSERT_TRUE(otherTunnel.start(other.path()));
    // The second tunnel counts as ready once its metrics port reports 200.
    ASSERT_TRUE(waitUntil([&] { return readyStatus(otherMetrics) == 200; }));
    const quint16 port = mintEdgePort(service, second);
    const QByteArray answer =
        rawExchange(port,
                    closing("PUT /up HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                            QByteArray::number(payload.size()) + "\r\n\r\n" + payload),
                    30000);
    EXPECT_TRUE(answer.endsWith(payload)) << answer.size();
    ASSERT_EQ(echo.received.size(), 1);
    EXPECT_TRUE(echo.received[0].endsWith(payload));
}

TEST_F(TunnelPath, AWebSocketSessionPassesFramesBothWays) {
    QWebSocketServer wsServer(QStringLiteral("origin"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(wsServer.listen(QHostAddress::LocalHost));
    QTemporaryDir other;
    const quint16 otherMetrics = freePort();
    const InstallFiles second =
        installInto(service, other.path(), otherMetrics, wsServer.serverPort());
    TunnelProcess otherTunnel;
    ASSERT_TRUE(otherTunnel.start(other.path()));
    ASSERT_TRUE(waitUntil([&] { return readyStatus(otherMetrics) == 200; }));
    const quint16 port = mintEdgePort(service, second);

    QByteArray upgradeHost;
    // The origin greets first, upper-cases text and sends binary back doubled. The checks below
    // rely on exactly these three behaviours.
    QObject::connect(&wsServer, &QWebSocketServer::newConnection, [&] {
        QWebSocket* peer = wsServer.nextPendingConnection();
        // Parented to the server, so the peer is freed along with it.
        peer->setParent(&wsServer);
        upgradeHost = peer->request().rawHeader("x-skerrow-host");
        QObject::connect(peer, &QWebSocket::textMessageReceived,
                         [peer](const QString& text) { peer->sendTextMessage(text.toUpper()); });
        QObject::connect(peer, &QWebSocket::binaryMessageReceived,
                         [peer](const QByteArray& data) { peer->sendBinaryMessage(data + data); });
        peer->sendTextMessage(QStringLiteral("welcome"));
    });
    QWebSocket client;
    QStringList texts;
    QByteArray binary;
    QObject::connect(&client, &QWebSocket::textMessageReceived,
                     [&](const QString& t) { texts << t; });
    QObject::connect(&client, &QWebSocket::binaryMessageReceived,
                     [&](const QByteArray& b) { binary = b; });
    client.open(QUrl(QStringLiteral("ws://localhost:%1/socket").arg(port)));
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    client.sendTextMessage(QStringLiteral("ping"));
    client.sendBinaryMessage(QByteArray("\x00\x01", 2));
    // Two texts are expected: the greeting and the upper-cased "ping".
    ASSERT_TRUE(waitUntil([&] { return texts.size() == 2 && !binary.isEmpty(); }));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("welcome"), QStringLiteral("PING")}));
    EXPECT_EQ(binary, QByteArray("\x00\x01\x00\x01", 4));
    // The upgrade request also carries the link's name, with the edge port, in x-skerrow-host.
    EXPECT_EQ(upgradeHost, "localhost:" + QByteArray::number(port));
    client.close();
}

// Four cases in turn: a fault injected at the edge, an ended link, an origin that refuses
// connections, and a tunnel that is gone.
TEST_F(TunnelPath, TheEdgeAnswersForEndedLinksMissingTunnelsAndUnreachableOrigins) {
    const auto statusLine = [](const QByteArray& answer) {
        return answer.left(answer.indexOf("\r\n"));
    };
    const QByteArray get = closing("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");

    // The fault applies to /busy at the edge, and the origin records nothing, which shows the
    // request never left the edge.
    ASSERT_EQ(httpCall("POST", service.control(QStringLiteral("/faults")),
                       R"({"scope":"edge","path":"/busy","status":503,"body":"busy"})")
                  .status,
              200);
    const QByteArray busy = rawExchange(edgePort, "GET /busy HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(busy.startsWith("HTTP/1.1 503 ") && busy.endsWith("\r\n\r\nbusy"))
        << busy.constData();
    EXPECT_TRUE(origin.received.isEmpty());

    // A second link is minted for the same install, so ending it leaves edgePort working.
    const quint16 ending = mintEdgePort(service, install);
    ASSERT_EQ(
        httpCall("POST", service.control(QStringLiteral("/links/localhost:%1/end").arg(ending)))
            .status,
        200);
    const QByteArray ended = rawExchange(ending, get);
    EXPECT_TRUE(ended.contains("\r\nx-skerrow-status: ended\r\n")) << ended.constData();

    // This origin only listens to get a free port. It is closed before any request, so the tunnel
    // finds nothing there and the edge answers 522.
    RecordingOrigin gone{""};
    ASSERT_TRUE(gone.listen());
    const quint16 gonePort = gone.port();
    QTemporaryDir other;
    const quint16 otherMetrics = freePort();
    const InstallFiles second = installInto(service, other.path(), otherMetrics, gonePort);
    TunnelProcess otherTunnel;
    ASSERT_TRUE(otherTunnel.start(other.path()));
    ASSERT_TRUE(waitUntil([&] { return readyStatus(otherMetrics) == 200; }));
    const quint16 port = mintEdgePort(service, second);
    gone.close();
    EXPECT_EQ(statusLine(rawExchange(port, get)), "HTTP/1.1 522 Origin Connection Time-out");

    // With the tunnel process gone, the answer becomes 530, and unlike an ended link it carries no
    // status header.
    otherTunnel.process().terminate();
    ASSERT_TRUE(otherTunnel.process().waitForFinished(3000));
    EXPECT_EQ(statusLine(rawExchange(port, get)), "HTTP/1.1 530 Origin Unreachable");
    EXPECT_FALSE(rawExchange(port, get).contains("x-skerrow-status"));
}

TEST_F(TunnelPath, TheClientReconnectsAfterTheServiceRestarts) {
    const quint16 api = service.apiPort, control = service.controlPort,
                  tunnelPort = service.tunnelPort;
    // While the service is down, the tunnel's readiness reports 503.
    service.stop();
    EXPECT_TRUE(waitUntil([&] { return readyStatus(metricsPort) == 503; }));
    ServiceProcess again;
    // The restart reuses the same state file and ports, so the running tunnel can reconnect to it
    // unchanged.
    ASSERT_TRUE(
        again.start(dir.filePath(QStringLiteral("state.json")), {}, api, control, tunnelPort));
    EXPECT_TRUE(waitUntil([&] { return readyStatus(metricsPort) == 200; }))
        << tunnel.log().constData();
    const QByteArray answer = rawExchange(edgePort, closing("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 201 Created")) << answer.constData();
}

TEST_F(TunnelPath, SigtermEndsTheClientWithinASecond) {
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    ::kill(static_cast<pid_t>(tunnel.process().processId()), SIGTERM);
    ASSERT_TRUE(tunnel.process().waitForFinished(1000));
    EXPECT_LT(QDateTime::currentMSecsSinceEpoch() - start, 1000);
    EXPECT_EQ(tunnel.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tunnel.process().exitCode(), 0);
    // The log line shows the client had really connected before it was stopped.
    EXPECT_TRUE(tunnel.log().contains("connected tunnel"));
}

TEST(TunnelClientCommandLine, OnlyTheRunCommandIsAccepted) {
    QProcess help;
    help.start(QStringLiteral(SKERROW_TUNNEL_CLIENT_PATH), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(5000));
    EXPECT_EQ(help.exitCode(), 0);
    // --help exits 0 and prints the one accepted form.
    EXPECT_TRUE(help.readAllStandardOutput().contains("tunnel --config PATH --no-autoupdate run"));

    const QString c = QStringLiteral("config.yml");
    // Each of these exits with 2: no arguments, missing options, options in another order, a
    // trailing extra argument, and another command.
    const QList<QStringList> wrong{
        {},
        {QStringLiteral("tunnel"), QStringLiteral("run")},
        {QStringLiteral("tunnel"), QStringLiteral("--config"), c, QStringLiteral("run")},
        {QStringLiteral("tunnel"), QStringLiteral("--no-autoupdate"), QStringLiteral("--config"), c,
         QStringLiteral("run")},
        {QStringLiteral("tunnel"), QStringLiteral("--config"), c, QStringLiteral("--no-autoupdate"),
         QStringLiteral("run"), QStringLiteral("x")},
        {QStringLiteral("update")}};
    for (const QStringList& args : wrong) {
        QProcess bad;
        bad.start(QStringLiteral(SKERROW_TUNNEL_CLIENT_PATH), args);
        ASSERT_TRUE(bad.waitForFinished(5000));
        EXPECT_EQ(bad.exitCode(), 2) << args.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(TunnelClientConfiguration, ABadConfigurationEndsTheClientWithAReason) {
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QLatin1String(name)));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    };
    // The configurations are JSON despite the .yml file name. Each case must exit with 1 and print
    // its reason phrase.
    const QByteArray creds = R"({"tunnelId":"T","secret":"s","endpoint":"127.0.0.1:1"})";
    const struct {
        const char* name;
        QByteArray config;
        QByteArray reason;
    } cases[] = {
        {"yaml", "tunnel: T\n", "not valid JSON"},
        {"array", "[]", "does not hold an object"},
        {"no metrics",
         R"({"tunnel":"T","credentials-file":"T.json","ingress":[{"service":"http://127.0.0.1:2"}]})",
         "metrics"},
        {"two rules",
         R"({"tunnel":"T","credentials-file":"T.json","metrics":"127.0.0.1:3","ingress":[{"hostname":"a","service":"http://127.0.0.1:2"},{"service":"http://127.0.0.1:2"}]})",
         "catch-all"},
        {"missing credentials",
         R"({"tunnel":"T","credentials-file":"none.json","metrics":"127.0.0.1:3","ingress":[{"service":"http://127.0.0.1:2"}]})",
         "cannot read"},
        {"other tunnel",
         R"({"tunnel":"U","credentials-file":"T.json","metrics":"127.0.0.1:3","ingress":[{"service":"http://127.0.0.1:2"}]})",
         "another tunnel"},
    };
    // Written once; each case only overwrites config.yml.
    write("T.json", creds);
    for (const auto& c : cases) {
        write("config.yml", c.config);
        QProcess client;
        // The client runs in the temporary directory, where both config.yml and T.json were
        // written.
        client.setWorkingDirectory(dir.path());
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral(SKERROW_TUNNEL_CLIENT_PATH),
                     {QStringLiteral("tunnel"), QStringLiteral("--config"),
                      QStringLiteral("config.yml"), QStringLiteral("--no-autoupdate"),
                      QStringLiteral("run")});
        ASSERT_TRUE(client.waitForFinished(5000)) << c.name;
        EXPECT_EQ(client.exitCode(), 1) << c.name;
        EXPECT_TRUE(client.readAll().contains(c.reason)) << c.name;
    }
}

} // namespace

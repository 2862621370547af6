// The public road on loopback, TLS at both ends: visitors over TLS to the edge, the tunnel over
// TLS to the client, HTTP/2 inside it. Many visitors at once, large bodies, a WebSocket.
#include "Http2Visitor.h"
#include "KeptAliveVisitor.h"
#include "LocalParties.h"
#include "TestCertificates.h"
#include "TestOrigin.h"
#include "support/Wait.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

namespace {

// The service's domain: the edge certificate names it and its wildcard, and a host under it that
// no link holds draws the edge's 404 in the curl test.
const QString domain = QStringLiteral("share.test");
// Host of the service's API; the edge certificate's wildcard covers it, so api() can check the
// edge against the test authority.
const QString apiName = QStringLiteral("api.share.test");

// Each test gets a fresh directory, certificate authority, edge certificate and public service;
// share() adds an install and its tunnel client, which the fixture keeps until the test ends.
class PublicRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory must exist first because the certificates and the service's state file are
        // written into it, and the authority must exist before it can issue the edge certificate.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(certificates.makeAuthority());
        ASSERT_TRUE(certificates.issue(
            QStringLiteral("edge"),
            {QStringLiteral("*.share.test"), domain, QStringLiteral("localhost")},
            QStringLiteral("Edge")));
        // The ports are picked inside the lambda, so each call of it picks its own. The tunnel
        // endpoint names localhost, one of the edge certificate's names. The metrics port is kept
        // for the metrics check in the curl test, and the service's output is printed when the
        // start fails.
        ASSERT_TRUE(startOnFreePorts(service, [this] {
            const quint16 tunnelPort = freePort();
            serviceMetricsPort = freePort();
            return service.startPublic(
                dir.filePath(QStringLiteral("state.json")), domain,
                certificates.certificate(QStringLiteral("edge")),
                certificates.key(QStringLiteral("edge")),
                {QStringLiteral("--tunnel-port"), QString::number(tunnelPort),
                 QStringLiteral("--tunnel-endpoint"),
                 QStringLiteral("localhost:%1").arg(tunnelPort), QStringLiteral("--metrics-port"),
                 QString::number(serviceMetricsPort)});
        })) << service.output().constData();
    }

    // One API request on its own TLS connection: Connection: close lets the whole answer be read
    // to the connection's end, and Content-Length is always sent, 0 for no body. `extra` must hold
    // whole header lines, each ending in CRLF. The body after the first blank line is parsed as
    // JSON, and a body that is not a JSON object gives an empty object.
    QJsonObject api(const QByteArray& method, const QByteArray& path, const QByteArray& extra,
                    const QByteArray& body = {}) {
        const TlsAnswer answer =
            tlsExchange(service.httpsPort, apiName,
                        method + ' ' + path + " HTTP/1.1\r\nHost: " + apiName.toLatin1() +
                            "\r\nConnection: close\r\n" + extra + "Content-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n" + body,
                        certificates.authority());
        return QJsonDocument::fromJson(answer.bytes.mid(answer.bytes.indexOf("\r\n\r\n") + 4))
            .object();
    }

    // An install with its tunnel client serving `originPort`, and a link of it: the link's name.
    QString share(quint16 originPort) {
        // A fresh install on each call, so each share() gets its own install and tunnel client.
        const QJsonObject install =
            api("POST", "/v1/install", "X-Skerrow-Device: " + QByteArray(64, 'd') + "\r\n");
        // Homes and tunnels live in the fixture's vectors so the directory and the process outlive
        // this call; through unique_ptr the references taken here stay valid as the vectors grow.
        auto& home = homes.emplace_back(std::make_unique<QTemporaryDir>());
        const quint16 metricsPort = freePort();
        // The install and both ports go into the home the tunnel client is started in.
        writeInstall(install, home->path(), metricsPort, originPort);
        auto& tunnel = tunnels.emplace_back(std::make_unique<TunnelProcess>());
        // SSL_CERT_FILE points the client at the test authority so it can check the edge. A client
        // that fails to start, or whose /ready on its metrics port never answers 200 (each try is
        // limited to 1000 ms), gives an empty name, which each test checks before going on.
        if (!tunnel->start(home->path(), {QStringLiteral("SSL_CERT_FILE=") +
                                          dir.filePath(QStringLiteral("ca.pem"))}) ||
            !waitUntil([&] {
                return httpCall("GET", QStringLiteral("http://127.0.0.1:%1/ready").arg(metricsPort),
                                {}, {}, 1000)
                           .status == 200;
            }))
            return {};
        // The install authenticates as installId.installToken, both taken from the install answer.
        const QByteArray bearer =
            "Authorization: Bearer " +
            install.value(QStringLiteral("installId")).toString().toLatin1() + '.' +
            install.value(QStringLiteral("installToken")).toString().toLatin1() + "\r\n";
        // The link's name is the answer's host field, empty when that field is missing.
        return api("POST", "/v1/links", bearer, "{\"port\":3000}")
            .value(QStringLiteral("host"))
            .toString();
    }

    // A visitor holds one TLS connection to the edge, named for `host` and checked against the
    // test authority, and it can carry several requests.
    std::unique_ptr<KeptAliveVisitor> visitor(const QString& host) {
        return std::make_unique<KeptAliveVisitor>(service.httpsPort, host,
                                                  certificates.authority());
    }

    // Declared before certificates, which is built from its path; members are made in declaration
    // order.
    QTemporaryDir dir;
    TestCertificates certificates{dir.path()};
    ServiceProcess service;
    quint16 serviceMetricsPort = 0;
    // Members are destroyed in reverse order, so the tunnel clients end before their homes are
    // removed, and those go before the service and the directory.
    std::vector<std::unique_ptr<QTemporaryDir>> homes;
    std::vector<std::unique_ptr<TunnelProcess>> tunnels;
};

// No Connection: close, so a kept-alive visitor can send its next request on the same connection.
QByteArray get(const QString& host, const QByteArray& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host.toLatin1() + "\r\n\r\n";
}

TEST_F(PublicRoad, FiftyVisitorsAtOnceOnOneLinkAreAllServed) {
    TestOrigin origin;
    ASSERT_TRUE(origin.listen());
    const QString host = share(origin.port());
    ASSERT_FALSE(host.isEmpty()) << service.output().constData();
    // All fifty connections are opened before any request goes out.
    constexpr int visitorCount = 50;
    std::vector<std::unique_ptr<KeptAliveVisitor>> visitors;
    visitors.reserve(visitorCount);
    for (int i = 0; i < visitorCount; ++i)
        visitors.push_back(visitor(host));
    // In each round every visitor sends before any answer is awaited, so all requests are in
    // flight together; the second round runs over the same kept connections. A distinct target per
    // visitor, /v0 to /v49, shows that each answer reaches the visitor that asked.
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < visitors.size(); ++i)
            visitors[i]->send(get(host, "/v" + QByteArray::number(i)));
        // answersOfAll gives the answers in the visitors' order, or nothing when one fails to
        // arrive.
        const auto answers = answersOfAll(visitors);
        ASSERT_TRUE(answers) << service.output().constData();
        for (size_t i = 0; i < visitors.size(); ++i)
            EXPECT_EQ((*answers)[i].body, "hello /v" + QByteArray::number(i));
    }
}

TEST_F(PublicRoad, A100MiBDownloadAndA20MiBUploadArriveIntact) {
    // 100 MiB is 104857600 bytes and 20 MiB is 20971520.
    constexpr qint64 download = qint64{100} * 1024 * 1024;
    constexpr qint64 upload = qint64{20} * 1024 * 1024;
    TestOrigin origin;
    ASSERT_TRUE(origin.listen());
    const QString host = share(origin.port());
    ASSERT_FALSE(host.isEmpty()) << service.output().constData();
    // Bodies are compared by their SHA-256 in hex, which keeps a failure's message short.
    const auto sha = [](const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    const auto visitorOne = visitor(host);
    // The test expects /big?N to bring N bytes equal to TestOrigin::patternBytes(0, N); each
    // exchange may take up to 60 seconds.
    const auto down =
        visitorOne->exchange(get(host, "/big?" + QByteArray::number(download)), 60000);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->body.size(), download);
    EXPECT_EQ(sha(down->body), sha(TestOrigin::patternBytes(0, download)));

    // The upload goes on the same connection the download just used, and the origin's answer must
    // be the hex SHA-256 of the body sent.
    const QByteArray body = TestOrigin::patternBytes(7, upload);
    const auto up = visitorOne->exchange("POST /upload HTTP/1.1\r\nHost: " + host.toLatin1() +
                                             "\r\nContent-Length: " + QByteArray::number(upload) +
                                             "\r\n\r\n" + body,
                                         60000);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->body, sha(body));
}

TEST_F(PublicRoad, VisitorsLeavingMidDownloadLeaveTheEdgeServing) {
    TestOrigin origin;
    ASSERT_TRUE(origin.listen());
    const QString host = share(origin.port());
    ASSERT_FALSE(host.isEmpty()) << service.output().constData();
    // Ten visitors each ask for 104857600 bytes (100 MiB) and abort once the first bytes arrive,
    // so the edge sees each connection vanish mid-body.
    for (int i = 0; i < 10; ++i) {
        const auto leaving = visitor(host);
        leaving->send(get(host, "/big?104857600"));
        ASSERT_TRUE(waitUntil([&] {
            // takeRaw consumes what arrived, so either check shows that the answer has begun.
            return leaving->socket().bytesAvailable() > 0 || !leaving->takeRaw().isEmpty();
        }));
        // abort closes at once, discarding unsent data.
        leaving->socket().abort();
    }
    // A new visitor must still be answered, and with its own target.
    const auto staying = visitor(host);
    const auto answer = staying->exchange(get(host, "/after"));
    ASSERT_TRUE(answer) << service.output().constData();
    EXPECT_EQ(answer->body, "hello /after");
}

// One masked client frame (RFC 6455) with the given opcode.
QByteArray clientFrame(quint8 opcode, const QByteArray& payload) {
    QByteArray frame;
    // The first byte sets the final-frame bit together with the opcode.
    frame.append(static_cast<char>(0x80 | opcode));
    // The second byte sets the mask bit together with the length, which holds only for payloads
    // under 126 bytes. For example, 'ping over tls' is 13 bytes, so this byte is 0x8d.
    frame.append(static_cast<char>(0x80 | payload.size()));
    // A fixed mask: each payload byte is XORed with mask byte i mod 4, as RFC 6455 requires of
    // frames from a client.
    const QByteArray mask = "\x11\x22\x33\x44";
    frame += mask;
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(static_cast<char>(payload[i] ^ mask[i % 4]));
    return frame;
}

// A WebSocket app that greets each peer with "welcome" and answers each text in capitals.
class ShoutingSockets {
public:
    // Each peer is parented to the server, so it is deleted with it. The welcome goes out before
    // any text is read, so it is the first frame after the handshake.
    ShoutingSockets() {
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            QWebSocket* peer = server.nextPendingConnection();
            peer->setParent(&server);
            QObject::connect(peer, &QWebSocket::textMessageReceived, [peer](const QString& text) {
                peer->sendTextMessage(text.toUpper());
            });
            peer->sendTextMessage(QStringLiteral("welcome"));
        });
    }
    // Plain WebSocket: TLS ends at the edge, and the tunnel client reaches this server without it.
    QWebSocketServer server{QStringLiteral("origin"), QWebSocketServer::NonSecureMode};
};

TEST_F(PublicRoad, AWebSocketEchoesBothWaysOverTls) {
    ShoutingSockets echo;
    // The share points the link at this server's port on loopback.
    ASSERT_TRUE(echo.server.listen(QHostAddress::LocalHost));
    const QString host = share(echo.server.serverPort());
    ASSERT_FALSE(host.isEmpty()) << service.output().constData();
    const auto ws = visitor(host);
    // Raw bytes of the HTTP/1.1 handshake answer and the frames after it, as read from the
    // visitor's TLS connection.
    QByteArray received;
    ws->send("GET /socket HTTP/1.1\r\nHost: " + host.toLatin1() +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // The server's first message after the switch, then the echo of ours.
    const QByteArray welcome = QByteArray("\x81\x07", 2) + "welcome";
    // Server frames are unmasked, so the welcome frame is 0x81 (final text frame) and length 7
    // before 'welcome'. The wait ends when the handshake answer and that frame have both arrived.
    ASSERT_TRUE(waitUntil([&] {
        received += ws->takeRaw();
        return received.endsWith(welcome);
    })) << received.constData()
        << service.output().constData();
    // The whole answer is lowercased before the search, so the header name's case does not matter;
    // the accept value is the one derived from the key sent.
    EXPECT_TRUE(received.startsWith("HTTP/1.1 101 ")) << received.constData();
    EXPECT_TRUE(
        received.toLower().contains("\r\nsec-websocket-accept: s3pplmbitxaq9kygzzhzrbk+xoo=\r\n"))
        << received.constData();
    // Cleared so the next wait compares only what follows the welcome; the frame is written on the
    // socket itself.
    received.clear();
    ws->socket().write(clientFrame(0x1, "ping over tls"));
    // 0x0d is 13, the length of 'PING OVER TLS'; checking equality rather than a suffix shows that
    // nothing else arrived.
    const QByteArray echoed = QByteArray("\x81\x0d", 2) + "PING OVER TLS";
    EXPECT_TRUE(waitUntil([&] {
        received += ws->takeRaw();
        return received == echoed;
    })) << received.toHex().constData();
}

// What curl gets for `path` of `host`: the body, then the HTTP version on a line of its own.
QByteArray curl(const QString& caFile, quint16 port, const QString& host, const QByteArray& path,
                const QStringList& extra) {
    QProcess process;
    process.start(
        QStringLiteral("curl"),
        QStringList{
            QStringLiteral("-sS"), QStringLiteral("--cacert"), caFile, QStringLiteral("--resolve"),
            QStringLiteral("%1:%2:127.0.0.1").arg(host).arg(port), QStringLiteral("-w"),
            QStringLiteral("\n%{http_code} %{http_version}"),
            QStringLiteral("https://%1:%2%3").arg(host).arg(port).arg(QString::fromLatin1(path))} +
            extra);
    // The origin answers in this process: its loop runs while curl waits.
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
    // Standard error follows the output, so an error from curl shows in a failed comparison; after
    // the 30-second wait the output is read whether or not curl has ended.
    return process.readAllStandardOutput() + process.readAllStandardError();
}

TEST_F(PublicRoad, CurlGetsTheSameAnswersOverHttp2AndHttp11) {
    TestOrigin origin;
    ASSERT_TRUE(origin.listen());
    const QString host = share(origin.port());
    ASSERT_FALSE(host.isEmpty()) << service.output().constData();
    const QString ca = dir.filePath(QStringLiteral("ca.pem"));
    QFile upload(dir.filePath(QStringLiteral("upload.bin")));
    // 3 MiB written to a file so that curl can send it with --data-binary @file.
    const QByteArray body = TestOrigin::patternBytes(3, qint64{3} * 1024 * 1024);
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly) && upload.write(body) == body.size());
    upload.close();
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    const QString unknown = QStringLiteral("nosuchname.share.test");
    // Each protocol gets the same three requests: a page, the upload answered with its digest, and
    // a host with no link, which the edge answers with 404.
    for (const auto& [flag, version] : {std::pair{"--http2", "2"}, std::pair{"--http1.1", "1.1"}}) {
        const QStringList protocol{QString::fromLatin1(flag)};
        EXPECT_EQ(curl(ca, service.httpsPort, host, "/hello", protocol),
                  QByteArray("hello /hello\n200 ") + version);
        EXPECT_EQ(curl(ca, service.httpsPort, host, "/upload",
                       protocol + QStringList{QStringLiteral("--data-binary"),
                                              QLatin1Char('@') + upload.fileName()}),
                  digest + "\n200 " + version);
        EXPECT_TRUE(curl(ca, service.httpsPort, unknown, "/", protocol)
                        .endsWith(QByteArray("\n404 ") + version));
    }
    // Many streams at once on one connection, each with its own answer.
    QStringList many{QStringLiteral("--http2"), QStringLiteral("--parallel")};
    // With --parallel over HTTP/2, curl fetches /p from its own URL plus /p0 to /p19, which makes
    // 21 transfers.
    for (int i = 0; i < 20; ++i)
        many << QStringLiteral("https://%1:%2/p%3").arg(host).arg(service.httpsPort).arg(i);
    // curl writes the bodies one after the other, each followed by the format for some.
    QByteArray answers = curl(ca, service.httpsPort, host, "/p", many);
    // The first transfer's output comes first. After the replacements each body starts with '|'
    // and, where the format follows it, also ends with one: 'hello /p3\n200 2hello /p4' becomes
    // '|hello /p3||hello /p4'. The closing '|' keeps /p1 from matching /p13, and endsWith covers
    // the last body when no format follows it.
    EXPECT_TRUE(answers.startsWith("hello /p\n200 2")) << answers.constData();
    answers.replace("\n200 2", "|").replace("hello", "|hello");
    for (int i = 0; i < 20; ++i) {
        const QByteArray one = "|hello /p" + QByteArray::number(i);
        EXPECT_TRUE(answers.contains(one + '|') || answers.endsWith(one)) << answers.constData();
    }

    // The figures count both protocols alike, by who answered, with the bodies' bytes.
    const QByteArray metrics =
        httpCall("GET", QStringLiteral("http://127.0.0.1:%1/metrics").arg(serviceMetricsPort)).body;
    for (const QByteArray& line :
         {QByteArray("skerrow_edge_requests_total{answered_by=\"tunnel\",class=\"2xx\"} 25\n"),
          QByteArray("skerrow_edge_requests_total{answered_by=\"edge\",class=\"4xx\"} 2\n"),
          "skerrow_edge_received_bytes_total{answered_by=\"tunnel\",class=\"2xx\"} " +
              QByteArray::number(2 * body.size()) + '\n'})
        EXPECT_TRUE(metrics.contains(line)) << line.constData() << metrics.constData();
}

TEST_F(PublicRoad, AWebSocketOverHttp2OpensOnlyWhenTheAppSwitches) {
    ShoutingSockets echo;
    ASSERT_TRUE(echo.server.listen(QHostAddress::LocalHost));
    TestOrigin plain;
    ASSERT_TRUE(plain.listen());
    const QString sockets = share(echo.server.serverPort());
    const QString pages = share(plain.port());
    ASSERT_FALSE(sockets.isEmpty() || pages.isEmpty()) << service.output().constData();
    // An extended CONNECT (RFC 8441) for a WebSocket on /socket, the HTTP/2 way to open one.
    const auto connectRequest = [](const QString& host) {
        return QList<HttpHeader>{{":method", "CONNECT"},
                                 {":protocol", "websocket"},
                                 {":scheme", "https"},
                                 {":path", "/socket"},
                                 {":authority", host.toLatin1()},
                                 {"sec-websocket-version", "13"}};
    };

    Http2Visitor visitor(service.httpsPort, sockets, dir.filePath(QStringLiteral("ca.pem")));
    ASSERT_TRUE(visitor.connect());
    H2Stream* stream = nullptr;
    const auto answer = visitor.open(stream, connectRequest(sockets), true);
    ASSERT_TRUE(waitUntil([&] { return !answer->head.isEmpty() || answer->closed; }));
    // The edge answers 200 with no sec-websocket-accept, since WebSockets over HTTP/2 have no key
    // exchange.
    EXPECT_EQ(answer->status(), 200);
    EXPECT_FALSE(findHeader(answer->head, "sec-websocket-accept"));
    // The stream's data carries raw WebSocket frames both ways: the masked frame goes out, and the
    // body must be the unmasked welcome frame followed by the echo, each a 7-byte text frame.
    stream->write(clientFrame(0x1, "over h2"));
    const QByteArray echoed =
        QByteArray("\x81\x07", 2) + "welcome" + QByteArray("\x81\x07", 2) + "OVER H2";
    EXPECT_TRUE(waitUntil([&] { return answer->body == echoed; }))
        << answer->body.toHex().constData();

    // An app that answers the upgrade with a page of its own has not opened a WebSocket.
    Http2Visitor other(service.httpsPort, pages, dir.filePath(QStringLiteral("ca.pem")));
    ASSERT_TRUE(other.connect());
    H2Stream* refused = nullptr;
    const auto refusal = other.open(refused, connectRequest(pages), true);
    ASSERT_TRUE(waitUntil([&] { return !refusal->head.isEmpty() || refusal->closed; }));
    EXPECT_EQ(refusal->status(), 502);
}

TEST_F(PublicRoad, AnHttp2VisitorIsHeldToAVisitorsLimits) {
    TestOrigin origin;
    ASSERT_TRUE(origin.listen());
    const QString host = share(origin.port());
    ASSERT_FALSE(host.isEmpty()) << service.output().constData();
    Http2Visitor visitor(service.httpsPort, host, dir.filePath(QStringLiteral("ca.pem")));
    ASSERT_TRUE(visitor.connect());
    const QList<HttpHeader> get{{":method", "GET"},
                                {":scheme", "https"},
                                {":path", "/fine"},
                                {":authority", host.toLatin1()}};
    H2Stream* stream = nullptr;
    // A header list beyond the edge's bound is refused; the connection goes on.
    const auto large = visitor.open(
        stream, get + QList<HttpHeader>{{"x-large", QByteArray(qsizetype{80} * 1024, 'a')}}, false);
    ASSERT_TRUE(waitUntil([&] { return large->closed; }));
    EXPECT_EQ(large->status(), 0);
    const auto fine = visitor.open(stream, get, false);
    ASSERT_TRUE(waitUntil([&] { return fine->closed; }));
    EXPECT_EQ(fine->body, "hello /fine");

    // Streams opened and reset without end (Rapid Reset) end the connection.
    bool lost = false;
    QObject::connect(&visitor.session(), &H2Session::lost, [&] { lost = true; });
    // Up to 3000 streams, each opened and then reset at once; the loop stops as soon as the
    // session reports itself lost.
    for (int i = 0; i < 3000 && !lost; ++i) {
        H2Stream* opened = nullptr;
        visitor.open(opened, get, false);
        // The request goes out before its reset, as an attacker's does.
        QCoreApplication::processEvents();
        // open may leave the pointer null; only a stream that was opened is reset.
        if (opened != nullptr)
            opened->reset();
    }
    EXPECT_TRUE(waitUntil([&] { return lost; }));
}

// An app that answers /hello at once and holds every other request open.
class HoldingOrigin : public QObject {
public:
    // Each accepted connection counts in `accepted` and is deleted once it disconnects. Only a
    // read whose bytes start with a /hello request gets an answer; any other request gets none,
    // and its connection stays busy.
    HoldingOrigin() {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++accepted;
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->readAll().startsWith("GET /hello "))
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
                });
            }
        });
    }
    QTcpServer server;
    int accepted = 0;
};

TEST_F(PublicRoad, VisitorsCancellingManyRequestsLeaveTheTunnelServing) {
    HoldingOrigin origin;
    ASSERT_TRUE(origin.server.listen(QHostAddress::LocalHost));
    const QString host = share(origin.server.serverPort());
    ASSERT_FALSE(host.isEmpty()) << service.output().constData();
    // Each visitor stays within its own reset bound; every request it cancels is a reset on the
    // tunnel, which carries them all.
    constexpr int visitors = 2;
    // 2 visitors × 11 batches × 50 streams make 1100 cancels on the one tunnel, 550 from each
    // visitor.
    constexpr int batches = 11;
    constexpr int batch = 50;
    const QList<HttpHeader> held{{":method", "GET"},
                                 {":scheme", "https"},
                                 {":path", "/held"},
                                 {":authority", host.toLatin1()}};
    for (int v = 0; v < visitors; ++v) {
        Http2Visitor visitor(service.httpsPort, host, dir.filePath(QStringLiteral("ca.pem")));
        ASSERT_TRUE(visitor.connect());
        for (int b = 0; b < batches; ++b) {
            // The wait counts on each held request reaching the origin on a connection of its own,
            // since held requests get no answer.
            const int before = origin.accepted;
            QList<H2Stream*> streams(batch, nullptr);
            for (H2Stream*& stream : streams)
                visitor.open(stream, held, false);
            // Cancelled once the requests have crossed the tunnel, so that the cancels do too.
            ASSERT_TRUE(waitUntil([&] { return origin.accepted >= before + batch; }));
            // Every stream of the batch is reset only once all of its requests have reached the
            // origin.
            for (H2Stream* stream : streams)
                stream->reset();
        }
        // The visitor's connection must outlive its own cancels, with all of its streams ended.
        ASSERT_TRUE(waitUntil([&] { return visitor.session().openStreams() == 0; }));
        ASSERT_TRUE(visitor.session().isAlive());
    }
    // Out of the loop's scope, `visitor` is the fixture's method again; a new visitor must have
    // /hello answered over the same tunnel.
    const auto after = visitor(host);
    const auto answer = after->exchange(get(host, "/hello"));
    ASSERT_TRUE(answer) << service.output().constData();
    EXPECT_EQ(answer->body, "hello");
    // A single 'connected tunnel' line in the last tunnel client's log shows that the tunnel never
    // dropped and reconnected.
    EXPECT_EQ(tunnels.back()->log().count("connected tunnel"), 1)
        << tunnels.back()->log().constData();
}

} // namespace

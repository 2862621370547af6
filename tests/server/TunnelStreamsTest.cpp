// Many visitor requests on the one HTTP/2 connection of a tunnel: flow control between them,
// kept-alive visitors, every framing of an origin's answer, and the tunnel's own protections.
#include "KeptAliveVisitor.h"
#include "LocalParties.h"
#include "TestOrigin.h"
#include "TunnelledOrigin.h"
#include "support/PausedListener.h"
#include "support/Wait.h"
#include "tunnel-protocol/GreetingLine.h"
#include "tunnel-protocol/H2Session.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

// Builds a complete HTTP/1.1 GET head with a fixed Host, ending in the blank line, so one write
// makes one whole request. For example, get("/n3") gives "GET /n3 HTTP/1.1\r\nHost: x\r\n\r\n".
QByteArray get(const QByteArray& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

using TunnelStreams = TunnelledOrigin<TestOrigin>;

// One visitor starts a 1073741824-byte download and then stops reading. Twenty requests from a
// second visitor must still each get an answer, and all twenty together must finish within 5 s.
// This shows that the stalled stream's flow control holds back only that stream on the shared
// tunnel connection.
TEST_F(TunnelStreams, ADownloadNobodyReadsDoesNotHoldUpOtherRequests) {
    QTcpSocket stalled;
    // Qt stops taking bytes from the kernel once this much is unread.
    stalled.setReadBufferSize(qint64{64} * 1024);
    stalled.connectToHost(QHostAddress::LocalHost, edgePort);
    stalled.write(get("/big?1073741824"));
    // Waiting for a full 64 KiB read buffer proves the download is flowing and that Qt has stopped
    // draining it. From here on, the backlog has to pile up in the kernel and in the tunnel, not
    // in this socket.
    ASSERT_TRUE(waitUntil([&] { return stalled.bytesAvailable() >= qint64{64} * 1024; }));

    // A single kept-alive connection carries all twenty exchanges, so each request follows the
    // previous answer on the same socket.
    KeptAliveVisitor other(edgePort);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i) {
        const auto answer = other.exchange(get("/n" + QByteArray::number(i)), 5000);
        // When no answer comes, exchange returns an empty result, and the assert names the request
        // index that got stuck.
        ASSERT_TRUE(answer) << "request " << i << " stalled";
        EXPECT_EQ(answer->body, "hello /n" + QByteArray::number(i));
    }
    // This bound is on the whole loop. A run where every request came back just short of its own
    // wait would still fail here.
    EXPECT_LT(clock.elapsed(), 5000);
    // The edge must not free the tunnel by dropping the reader that fell behind.
    EXPECT_EQ(stalled.state(), QAbstractSocket::ConnectedState);
    // The download's origin connection is busy and lent to nobody; the others share one.
    EXPECT_EQ(origin.accepted(), 2);
}

// Fifty kept-alive visitors each send one request per round. All fifty are sent before any answer
// is awaited, so they are in flight on the tunnel at the same time.
TEST_F(TunnelStreams, FiftyVisitorsAtOnceAreServedTwiceEachOnTheirConnections) {
    constexpr int visitorCount = 50;
    std::vector<std::unique_ptr<KeptAliveVisitor>> visitors;
    visitors.reserve(visitorCount);
    for (int i = 0; i < visitorCount; ++i)
        visitors.push_back(std::make_unique<KeptAliveVisitor>(edgePort));
    for (int round = 0; round < 2; ++round) {
        // Each target encodes the visitor and the round. For example, visitor 7 in round 1 asks
        // for "/v7r1" and must get "hello /v7r1", so any answers crossed between streams show up
        // as a wrong body.
        for (size_t i = 0; i < visitors.size(); ++i)
            visitors[i]->send(get("/v" + QByteArray::number(i) + "r" + QByteArray::number(round)));
        // The checks below pair (*answers)[i] with visitors[i], so the answers come back in the
        // visitors' order. An empty result fails the assert.
        const auto answers = answersOfAll(visitors);
        ASSERT_TRUE(answers);
        for (size_t i = 0; i < visitors.size(); ++i) {
            EXPECT_EQ((*answers)[i].body,
                      "hello /v" + QByteArray::number(i) + "r" + QByteArray::number(round));
            EXPECT_TRUE(visitors[i]->isOpen()) << "visitor " << i << " was not kept alive";
        }
    }
    // The second round found the first round's origin connections idle.
    EXPECT_LE(origin.accepted(), std::ssize(visitors));
}

// Every case runs in order on one visitor connection. If an answer's framing were misread,
// leftover or missing bytes would spill into the next exchange and break the next case.
TEST_F(TunnelStreams, AnswersOfEveryFramingArriveWholeOnOneKeptAliveConnection) {
    // This body holds a 4-byte chunk "abcd", a 3-byte chunk "efg" carrying the extension ";ext=1",
    // the zero-size last chunk, a trailer field and the closing blank line. The expected digest is
    // of "abcdefg" alone, so the extension and trailer must not reach the origin as data.
    const QByteArray chunkedBody = "4\r\nabcd\r\n3;ext=1\r\nefg\r\n0\r\nx-trailer: t\r\n\r\n";
    // Each case has a label for failure messages, the raw request bytes, and the exact status and
    // body expected. The "until close" answer ends when the origin closes, yet the visitor's
    // connection must stay open after it. The HEAD case names 100 bytes but must yield an empty
    // body.
    const struct {
        const char* what;
        QByteArray request;
        int status;
        QByteArray body;
    } cases[] = {
        {"chunked answer", get("/chunked"), 200, "one-two-three"},
        {"answer until close", get("/until-close"), 200, "an answer that ends with the connection"},
        {"sized answer", get("/big?100000"), 200, TestOrigin::patternBytes(0, 100000)},
        {"head", "HEAD /big?100 HTTP/1.1\r\nHost: x\r\n\r\n", 200, ""},
        {"chunked request",
         "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody,
         200, QCryptographicHash::hash("abcdefg", QCryptographicHash::Sha256).toHex()},
        {"sized request", "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz", 200,
         QCryptographicHash::hash("xyz", QCryptographicHash::Sha256).toHex()},
    };
    KeptAliveVisitor visitor(edgePort);
    for (const auto& c : cases) {
        // The exchange uses KeptAliveVisitor's default wait.
        const auto answer = visitor.exchange(c.request);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        EXPECT_EQ(answer->body, c.body) << c.what;
        // The open check after each case shows that no framing, including the close-delimited one,
        // cost the visitor its connection.
        EXPECT_TRUE(visitor.isOpen()) << c.what;
    }
}

// Each malformed head must be answered with the listed status line. The trailing space in each
// expected line pins the whole three-digit code.
TEST_F(TunnelStreams, VisitorHeadsAreBoundInSizeAndMustBeWellFramed) {
    // The huge head carries 71680 bytes in a single field value and expects 431. Every other case
    // breaks framing or form and expects 400. The broken chunked case has a valid head followed by
    // a chunk size that is not hex.
    const struct {
        const char* what;
        QByteArray request;
        QByteArray statusLine;
    } cases[] = {
        {"huge head",
         "GET / HTTP/1.1\r\nX-Big: " + QByteArray(qsizetype{70} * 1024, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"length and chunked",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 "},
        {"absolute target", "GET http://elsewhere/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
        // Answered at once, not when the head's time runs out.
        {"bare LF", "GET / HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400 "},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
        {"two lengths",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 1"
         "\r\n\r\nx",
         "HTTP/1.1 400 "},
        {"CR in a value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: b\rc\r\n\r\n", "HTTP/1.1 400 "},
        {"broken chunked body",
         "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked"
         "\r\n\r\nzz\r\n",
         "HTTP/1.1 400 "},
    };
    // rawExchange gets a fresh connection for each case, so one rejection cannot affect the next
    // case.
    for (const auto& c : cases)
        EXPECT_TRUE(rawExchange(edgePort, c.request).startsWith(c.statusLine)) << c.what;
}

// The head announces a 102400-byte body with Expect: 100-continue, and the body is held back until
// the interim answer has arrived.
TEST_F(TunnelStreams, AVisitorThatExpectsContinueHearsItBeforeSendingTheBody) {
    const QByteArray body(qsizetype{100} * 1024, 'u');
    QTcpSocket visitor;
    visitor.connectToHost(QHostAddress::LocalHost, edgePort);
    visitor.write("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    QObject::connect(&visitor, &QTcpSocket::readyRead, [&] { answer += visitor.readAll(); });
    // The wait ends at the first blank line. The exact comparison then shows that only the interim
    // answer came, and no final answer has been sent before the body.
    ASSERT_TRUE(waitUntil([&] { return answer.contains("\r\n\r\n"); }));
    ASSERT_EQ(answer, "HTTP/1.1 100 Continue\r\n\r\n");
    visitor.write(body);
    ASSERT_TRUE(waitUntil([&] { return visitor.state() == QAbstractSocket::UnconnectedState; }));
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    // sliced(25) skips "HTTP/1.1 100 Continue\r\n\r\n", which is 21 characters plus the 4-byte
    // CRLF pair. The final answer must begin right there.
    EXPECT_TRUE(answer.sliced(25).startsWith("HTTP/1.1 200 ")) << answer.constData();
    // The origin's /upload answers with the SHA-256 hex of what it received, so this match proves
    // that all 102400 bytes came through.
    EXPECT_TRUE(answer.endsWith(digest)) << answer.constData();
}

TEST_F(TunnelStreams, AChunkSizeLineSplitAcrossReadsWaitsForItsEnd) {
    QTcpSocket visitor;
    visitor.connectToHost(QHostAddress::LocalHost, edgePort);
    QByteArray answer;
    QObject::connect(&visitor, &QTcpSocket::readyRead, [&] { answer += visitor.readAll(); });
    // The count taken before the write lets the wait below spot the origin connection opened for
    // this one request.
    const int before = origin.accepted();
    visitor.write("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                  "Connection: close\r\n\r\n5");
    // The edge passed the head on: it read the size's first digit and now waits for the rest.
    ASSERT_TRUE(waitUntil([&] { return origin.accepted() > before; }));
    // This completes the size line for "5", sends the five data bytes "hello" and the last chunk.
    // A parser that treated "5" as complete after the first read would have framed the body
    // wrongly and failed the digest.
    visitor.write("\r\nhello\r\n0\r\n\r\n");
    // Connection: close makes the edge end the connection after the answer, so the unconnected
    // state marks the answer as complete.
    ASSERT_TRUE(waitUntil([&] { return visitor.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(
        answer.endsWith(QCryptographicHash::hash("hello", QCryptographicHash::Sha256).toHex()))
        << answer.constData();
}

// A second install is registered with the service, but no tunnel client runs for it. The test logs
// in with that install's credentials by hand and then never speaks again.
TEST_F(TunnelStreams, ATunnelThatFallsSilentIsPingedAndDropped) {
    QTemporaryDir other;
    // installInto writes the install's files under the other directory, with a free metrics port
    // and the origin's port.
    const InstallFiles silent = installInto(service, other.path(), freePort(), origin.port());
    QFile credentials(other.filePath(silent.tunnelId + QStringLiteral(".json")));
    ASSERT_TRUE(credentials.open(QIODevice::ReadOnly));
    // The secret is read from the credentials file named after the tunnel id.
    const QByteArray secret = QJsonDocument::fromJson(credentials.readAll())
                                  .object()
                                  .value(QStringLiteral("secret"))
                                  .toString()
                                  .toUtf8();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service.tunnelPort);
    // This greeting has the same "HELLO <id> <secret>" form as the line the last test checks
    // against "HELLO T s".
    socket.write("HELLO " + silent.tunnelId.toUtf8() + ' ' + secret + '\n');
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    // The edge opens HTTP/2 (the client preface), then pings; this client never answers.
    const QByteArray preface = "OK\nPRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    // sawPing walks HTTP/2 frames starting after the 27 bytes of "OK\n" plus the 24-byte preface.
    // Each frame begins with a 9-byte header made of a 24-bit length, a type, flags and a stream
    // id. For example, an 18-byte SETTINGS frame at offset 27 moves the scan to 27 + 9 + 18 = 54.
    const auto sawPing = [&] {
        // The scan stops when fewer than 9 bytes remain for a header. A frame whose payload is
        // still arriving is judged by its header alone.
        for (qsizetype at = preface.size(); at + 9 <= received.size();) {
            const qsizetype length = (quint8(received[at]) << 16) |
                                     (quint8(received[at + 1]) << 8) | quint8(received[at + 2]);
            // The type byte sits at offset 3 of the header, and type 0x6 is PING.
            if (received[at + 3] == 0x6)
                return true;
            at += 9 + length;
        }
        return false;
    };
    // The test allows up to 8 s for the ping. On failure it prints everything received as hex.
    ASSERT_TRUE(waitUntil(sawPing, std::chrono::seconds(8))) << received.toHex().constData();
    EXPECT_TRUE(received.startsWith(preface));
    // Because no ping acknowledgement ever comes back, the edge must close the connection within
    // 20 s.
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                          std::chrono::seconds(20)));
}

// The test plays the edge itself. A paused listener takes the real tunnel client's connection, and
// the test answers the login and runs an HTTP/2 session on it. It then opens and resets thousands
// of streams, and checks that the client keeps the connection and still serves requests.
TEST(TunnelClientStreams, TheEdgeResettingThousandsOfStreamsKeepsTheConnection) {
    QTemporaryDir dir;
    TestOrigin origin;
    ASSERT_TRUE(origin.listen());
    QTcpServer edge;
    ASSERT_TRUE(edge.listen(QHostAddress::LocalHost));
    // With accepting paused, Qt does not take the connection. acceptDescriptor takes it as a raw
    // descriptor for SocketChannel.
    edge.pauseAccepting();
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    // The credentials point the client's endpoint at this listener. The tunnel id "T" and secret
    // "s" reappear in the greeting checked below.
    write("T.json", R"({"tunnelId":"T","secret":"s","endpoint":"127.0.0.1:)" +
                        QByteArray::number(edge.serverPort()) + "\"}");
    // The config is written in JSON form, which YAML also reads. It sends all ingress to the test
    // origin and puts metrics on a free port.
    write("config.yml", R"({"tunnel":"T","credentials-file":"T.json","metrics":"127.0.0.1:)" +
                            QByteArray::number(freePort()) +
                            R"(","ingress":[{"service":"http://127.0.0.1:)" +
                            QByteArray::number(origin.port()) + "\"}]}");
    TunnelProcess tunnel;
    ASSERT_TRUE(tunnel.start(dir.path()));
    // The test takes the connection itself, to speak the tunnel's wire on it.
    const int accepted = acceptDescriptor(edge);
    ASSERT_GE(accepted, 0);
    std::unique_ptr<SocketChannel> channel(SocketChannel::accepted(accepted, {}, nullptr));
    QByteArray greeting;
    ASSERT_TRUE(
        waitUntil([&] { return readGreetingLine(*channel, greeting) == GreetingLine::complete; }));
    EXPECT_EQ(takeGreetingLine(greeting), "HELLO T s");
    // Answering "OK\n" accepts the login, just as the edge's reply began in the test before.
    channel->write("OK\n");
    // In this session the test is the side that opens streams, and the tunnel client answers them
    // from the origin.
    H2Session session(channel.get(), H2Session::Role::client, greeting);
    bool lost = false;
    QObject::connect(&session, &H2Session::lost, [&] { lost = true; });
    // These are the pseudo-headers of a GET for "/r", which the origin answers with "hello /r".
    const QList<HttpHeader> request{
        {":method", "GET"}, {":scheme", "http"}, {":authority", "x"}, {":path", "/r"}};
    // resetBatch opens count streams and lets the event loop flush them. It then waits up to 500
    // ms for the channel backlog to drain before resetting every stream. The QPointer check skips
    // any stream that is already gone.
    const auto resetBatch = [&](int count) {
        QList<QPointer<H2Stream>> streams;
        for (int i = 0; i < count; ++i)
            streams.append(session.request(request, false));
        // The requests go out before their resets, as an attacker's would.
        QCoreApplication::processEvents();
        // The wait's result is ignored. If the backlog has not drained within 500 ms, the resets
        // go out anyway.
        waitUntil([&] { return channel->backlog() == 0; }, std::chrono::milliseconds(500));
        for (const QPointer<H2Stream>& s : streams) {
            if (s)
                s->reset();
        }
    };
    // A few resets are ordinary (visitors leave): the connection keeps serving.
    resetBatch(50);
    // After 50 resets, this probe must still get a full answer and the session must not be lost.
    H2Stream* probe = session.request(request, false);
    ASSERT_TRUE(probe);
    QByteArray body;
    bool ended = false;
    QObject::connect(probe, &H2Stream::dataReceived, [&](QByteArrayView b) { body += b; });
    QObject::connect(probe, &H2Stream::remoteEnded, [&] { ended = true; });
    // On failure the tunnel client's log is printed.
    ASSERT_TRUE(waitUntil([&] { return ended; })) << tunnel.log().constData();
    EXPECT_EQ(body, "hello /r");
    EXPECT_FALSE(lost);
    // So are thousands: every visitor of the install who leaves mid-request is one, and a bound
    // on them would let visitors end the tunnel for everybody.
    for (int batch = 0; batch < 30; ++batch)
        resetBatch(100);
    // This last request follows 30 batches of 100, which is 3000 resets in all. Only its end is
    // awaited, because the body was already checked on the probe.
    H2Stream* after = session.request(request, false);
    ASSERT_TRUE(after);
    bool afterEnded = false;
    QObject::connect(after, &H2Stream::remoteEnded, [&] { afterEnded = true; });
    EXPECT_TRUE(waitUntil([&] { return afterEnded; })) << tunnel.log().constData();
    EXPECT_FALSE(lost);
}

} // namespace

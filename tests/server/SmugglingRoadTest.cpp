// Request smuggling through the whole road: edge -> tunnel -> the tunnel client's kept
// connections -> router -> an app that keeps every request it reads. Each case is a visitor's
// raw bytes from the literature; after each, the app must have read no request that no visitor
// sent whole, and the next visitor must get the answer to its own request.
#include "LocalParties.h"
#include "TunnelledOrigin.h"
#include "support/Wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

// An app that reads requests leniently, as many real servers do: Content-Length (the last one)
// or chunked when named anywhere, keeps its connections, answers "app <target>" to each, an
// upgrade included, and keeps the targets it read.
class LenientApp : public QObject {
public:
    // Each connection gets its own buffer, held by its readyRead lambda. serveOne runs until no
    // whole request is left, so pipelined requests that arrive in one read are all answered.
    LenientApp() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    while (serveOne(*socket, *buffer)) {
                    }
                });
            }
        });
    }
    bool listen() { return server_.listen(QHostAddress::LocalHost); }
    quint16 port() const { return server_.serverPort(); }

    // Targets of all requests read, across every connection, in the order read; the test clears it
    // after each case.
    QList<QByteArray> targets;

private:
    // Returns false, leaving the buffer as it is, while no whole request is buffered. Otherwise it
    // records and answers one request and removes it from the buffer.
    bool serveOne(QTcpSocket& socket, QByteArray& buffer) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        // Lines split on LF keep their CR, which trimmed() removes from the values. Each
        // Content-Length overwrites the one before. A transfer-encoding line naming chunked
        // anywhere, even with a space before the colon, sets chunked, and chunked then wins over
        // the length.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        qsizetype length = 0;
        bool chunked = false;
        for (const QByteArray& line : lines) {
            const QByteArray lower = line.toLower();
            if (lower.startsWith("content-length:"))
                length = lower.mid(15).trimmed().toLongLong();
            chunked =
                chunked || (lower.startsWith("transfer-encoding") && lower.contains("chunked"));
        }
        qsizetype at = end + 4;
        if (chunked) {
            for (;;) {
                // Each chunk moves at past its size line, its data and the CRLF after it: for
                // '5\r\nhello\r\n' from at = 0, eol is 1 and at becomes 1+2+5+2 = 10. A size that
                // does not parse reads as 0 and ends the body. The final zero chunk skips one CRLF
                // and no trailers.
                const qsizetype eol = buffer.indexOf("\r\n", at);
                if (eol < 0)
                    return false;
                const qsizetype size = buffer.mid(at, eol - at).trimmed().toLongLong(nullptr, 16);
                at = eol + 2 + size + 2;
                if (at > buffer.size())
                    return false;
                if (size == 0)
                    break;
            }
        } else if (buffer.size() < at + length) {
            return false;
        } else {
            at += length;
        }
        // The target is the second word of the request line, or empty if there is none.
        const QByteArray target = lines.first().split(' ').value(1);
        targets.append(target);
        buffer.remove(0, at);
        const QByteArray body = "app " + target;
        // Answers with Content-Length so the connection stays open for the next request.
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\n\r\n" + body);
        return true;
    }

    QTcpServer server_;
};

using SmugglingRoad = RoutedOrigin<LenientApp>;

TEST_F(SmugglingRoad, NoCaseGetsARequestPastTheEdgeAndTheNextVisitorGetsItsOwnAnswer) {
    // A whole request of its own. Each case hides it where a lenient reader would take it for a
    // second request.
    const QByteArray smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    // Each case pairs a name for failure messages with its raw bytes. For CL.TE, Content-Length
    // counts the 5 bytes of '0\r\n\r\n' plus the smuggled request, while the chunked body ends
    // after those 5 bytes.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"CL.CL", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: " +
                      QByteArray::number(smuggled.size()) + "\r\n\r\n" + smuggled},
        {"CL.TE", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                      QByteArray::number(5 + smuggled.size()) +
                      "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled},
        {"TE.CL", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3"
                  "\r\n\r\n" +
                      QByteArray::number(smuggled.size(), 16) + "\r\n" + smuggled +
                      "\r\n0\r\n\r\n"},
        {"TE.TE, a second coding", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                                   "Transfer-Encoding: identity\r\nContent-Length: 5\r\n\r\n"
                                   "0\r\n\r\n" +
                                       smuggled},
        {"TE.TE, space before the colon", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : "
                                          "chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" +
                                              smuggled},
        {"TE.TE, folded", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nX: y\r\n "
                          "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
                              smuggled},
        {"chunk size 0x", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "0x0\r\n\r\n" +
                              smuggled},
        {"chunk size with a sign", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked"
                                   "\r\n\r\n+0\r\n\r\n" +
                                       smuggled},
        {"chunk size that overflows", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked"
                                      "\r\n\r\n10000000000000000\r\n" +
                                          smuggled + "\r\n0\r\n\r\n"},
        {"chunk data without its CRLF", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                                        "chunked\r\n\r\n1\r\nxy0\r\n\r\n" +
                                            smuggled},
        {"bare LF", "GET /a HTTP/1.1\nHost: x\n\n" + smuggled},
        {"refused upgrade", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: "
                            "websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                            "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
                                smuggled},
        {"pipelined behind a body", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n"
                                    "helloGET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
    };
    // The only targets visitors send as whole requests: /a in most cases and /b in the pipelined
    // one.
    const QList<QByteArray> sentWhole{"/a", "/b"};
    int visitor = 0;
    for (const auto& c : cases) {
        // Every case must be answered, whether with an error or with the app's answer, and no case
        // may open a WebSocket.
        const QByteArray answer = rawExchange(edgePort, c.bytes, 5000);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 ")) << c.name << ": no answer";
        EXPECT_FALSE(answer.contains("101 Switching")) << c.name;

        // A fresh connection asks for a numbered target; its answer must end with the app's answer
        // to that target, not with one left over from the case before.
        const QByteArray next = "/next-" + QByteArray::number(++visitor);
        const QByteArray own = rawExchange(
            edgePort, "GET " + next + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5000);
        EXPECT_TRUE(own.endsWith("\r\n\r\napp " + next)) << c.name << ": " << own.constData();
        // Any other target the app read came from bytes that no visitor sent as a whole request;
        // the list is cleared so that each case is judged on its own.
        for (const QByteArray& target : std::as_const(origin.targets))
            EXPECT_TRUE(sentWhole.contains(target) || target == next)
                << c.name << ": the app read " << target.constData();
        origin.targets.clear();
    }
}

} // namespace

// The tunnel client's connections to its origin: kept for the next request when the answer
// allows it, never lent while busy, and a request the origin dropped on a kept connection sent
// again on a fresh one.
#include "KeptAliveVisitor.h"
#include "TestOrigin.h"
#include "TunnelledOrigin.h"

#include <QCryptographicHash>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// No Connection header is sent, so under HTTP/1.1 the visitor's connection stays open for the next
// request.
QByteArray get(const QByteArray& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Content-Length is taken from the body, so for "form=1" the header reads 6.
QByteArray post(const QByteArray& body) {
    return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Hex SHA-256 of the bytes; the upload cases expect /upload to answer with this digest of what it
// received.
QByteArray sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

using OriginReuse = TunnelledOrigin<TestOrigin>;

// Each case sends five requests on one kept visitor connection, then counts how many origin
// connections answered them: 1 means the tunnel reused its origin connection, 5 means a fresh one
// for each request.
TEST_F(OriginReuse, AConnectionServesTheNextRequestOnlyWhenTheAnswerLeftItInStep) {
    constexpr int requests = 5;
    const struct {
        const char* what;
        QByteArray request;
        int status;
        QByteArray body;
        // The last four cases end each answer in a way that leaves the connection unusable or out
        // of step, so they expect 5.
        int connections; // the origin's connections the requests came on
    } cases[] = {
        {"sized", get("/n"), 200, "hello /n", 1},
        {"chunked", get("/chunked"), 200, "one-two-three", 1},
        {"head", "HEAD /big?100 HTTP/1.1\r\nHost: x\r\n\r\n", 200, "", 1},
        {"sized request", post("form=1"), 200, sha("form=1"), 1},
        {"until close", get("/until-close"), 200, "an answer that ends with the connection",
         requests},
        {"says close", get("/said-close"), 200, "bye", requests},
        {"HTTP/1.0", get("/http10"), 200, "old", requests},
        {"bytes after a 204", get("/stray"), 204, "", requests},
    };
    KeptAliveVisitor visitor(edgePort);
    for (const auto& c : cases) {
        for (int i = 0; i < requests; ++i) {
            const auto answer = visitor.exchange(c.request);
            ASSERT_TRUE(answer) << c.what;
            EXPECT_EQ(answer->status, c.status) << c.what;
            EXPECT_EQ(answer->body, c.body) << c.what;
        }
        // The last five ids are this case's requests; as a set, {3,3,3,3,3} counts 1 and five
        // different ids count 5.
        const QList<int> used = origin.answeredOn.last(requests);
        EXPECT_EQ(QSet<int>(used.begin(), used.end()).size(), c.connections) << c.what;
    }
}

class StaleOriginConnections : public TunnelledOrigin<TestOrigin> {
protected:
    // The origin closes every connection at its second request, unanswered.
    StaleOriginConnections() : TunnelledOrigin(1) {}
};

// Worked through: /a goes on connection A; /b goes on kept A, is dropped, and goes again on fresh
// B; the sized body goes on kept B, is dropped, and goes on C; and so on. That gives 1 + 4 = 5
// accepted connections and five answers.
TEST_F(StaleOriginConnections, ARequestDroppedOnAKeptConnectionGoesAgainOnAFreshOne) {
    // The chunked body decodes to "abc" + "de", so the expected digest is that of "abcde".
    const QByteArray chunked = "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked"
                               "\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    const struct {
        const char* what;
        QByteArray request;
        QByteArray body;
    } cases[] = {
        {"first", get("/a"), "hello /a"},
        {"no body", get("/b"), "hello /b"},
        {"sized body", post("form=1"), sha("form=1")},
        {"chunked body", chunked, sha("abcde")},
        {"no body again", get("/c"), "hello /c"},
    };
    KeptAliveVisitor visitor(edgePort);
    for (const auto& c : cases) {
        const auto answer = visitor.exchange(c.request);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, 200) << c.what;
        EXPECT_EQ(answer->body, c.body) << c.what;
    }
    // Each request but the first went out twice: on the kept connection, then on a fresh one.
    EXPECT_EQ(origin.accepted(), std::ssize(cases));
    EXPECT_EQ(origin.answeredOn.size(), std::ssize(cases));
}

// The second request is a 1 MiB upload on the connection the origin will close. The test expects a
// 502 rather than a second try, and answeredOn still holds only the answer to /a.
TEST_F(StaleOriginConnections, AnUploadNoLongerHeldIsAnsweredAsBrokenNotSentAgain) {
    KeptAliveVisitor visitor(edgePort);
    ASSERT_TRUE(visitor.exchange(get("/a")));
    const QByteArray upload = TestOrigin::patternBytes(0, qint64{1024} * 1024);
    const auto broken = visitor.exchange(post(upload));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 502);
    EXPECT_EQ(origin.answeredOn.size(), 1);
    // A new visitor shows that the tunnel still reaches the origin after the broken upload.
    KeptAliveVisitor next(edgePort);
    const auto answer = next.exchange(get("/b"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "hello /b");
}

} // namespace

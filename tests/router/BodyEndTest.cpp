// Finding where a body ends while its bytes pass: in one piece or cut anywhere, and what a
// broken chunked framing turns into.
#include "router/BodyEnd.h"

#include <QByteArray>
#include <QList>
#include <gtest/gtest.h>

namespace {

const QByteArray next = "GET /next HTTP/1.1\r\n\r\n";

// Feeds `bytes` in two pieces cut at `cut`; returns how many belonged to the body.
qsizetype bodyBytes(BodyEnd end, const QByteArray& bytes, qsizetype cut) {
    const qsizetype first = end.take(QByteArrayView(bytes).first(cut));
    return first + end.take(QByteArrayView(bytes).sliced(first));
}

TEST(BodyEnd, FindsTheEndWhereverTheBytesAreCut) {
    struct Case {
        const char* name;
        BodyEnd end;
        QByteArray body;
    };
    const QList<Case> cases{
        {"no body", BodyEnd::none(), ""},
        {"length", BodyEnd::ofLength(5), "hello"},
        {"empty length", BodyEnd::ofLength(0), ""},
        {"chunked", BodyEnd::chunked(),
         "5\r\nhello\r\n1A\r\n" + QByteArray(26, 'x') + "\r\n0\r\n\r\n"},
        {"chunk extensions and trailers", BodyEnd::chunked(),
         "5;name=\"v\"\r\nhello\r\n0 ; last\r\nExpires: never\r\nX: y\r\n\r\n"},
        // A chunk's data is never read as framing, whatever it holds.
        {"framing inside the data", BodyEnd::chunked(), "7\r\n0\r\n\r\n\r\n\r\n0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = c.body + next;
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << c.name << ", cut at " << cut);
            BodyEnd end = c.end;
            EXPECT_EQ(bodyBytes(end, bytes, cut), c.body.size());
        }
    }
}

TEST(BodyEnd, BrokenChunkedFramingRunsToTheConnectionsEnd) {
    for (const QByteArray& broken :
         {QByteArray("zz\r\nhello\r\n0\r\n\r\n"), QByteArray("\r\n0\r\n\r\n"),
          QByteArray("5\r\nhelloXX0\r\n\r\n"), QByteArray("5\nhello\r\n0\r\n\r\n"),
          QByteArray("1000000000000000\r\n"), QByteArray("0\r\n\n"),
          QByteArray("5 \r\nhello\r\n0\r\n\r\n")}) {
        SCOPED_TRACE(broken.constData());
        BodyEnd end = BodyEnd::chunked();
        const QByteArray bytes = broken + next;
        EXPECT_EQ(end.take(bytes), bytes.size());
        EXPECT_FALSE(end.isDone());
        EXPECT_FALSE(end.isFramed());
    }
}

} // namespace

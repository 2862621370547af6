// The one HTTP/1 reader every hop uses: what it refuses, and what it reads the same way twice.
#include "net/BodyFraming.h"
#include "net/HttpMessage.h"

#include <gtest/gtest.h>

namespace {

// Literal bytes with any NUL inside them.
template <std::size_t n> QByteArray bytes(const char (&text)[n]) {
    // n counts the literal's closing NUL, so n - 1 keeps every other byte, embedded NULs included:
    // for "b\0c", n is 4 and the array holds 3 bytes. Building from a plain const char* would stop
    // at the first NUL.
    return QByteArray(text, static_cast<qsizetype>(n) - 1);
}

// The request's head and framing as the edge reads them: nothing when it is refused.
std::optional<BodyFraming> readRequest(const QByteArray& bytes) {
    // A negative end means no complete head was found, and the request counts as refused.
    const qsizetype end = headEnd(bytes);
    if (end < 0)
        return std::nullopt;
    // The same buffer collects the reason from parsing and from framing, and nothing here reads
    // it.
    QByteArray why;
    // first(end - 4) drops the last four bytes, the CRLF CRLF counted into end, so the parser sees
    // only the request line and fields.
    const std::optional<HttpRequestHead> head =
        HttpRequestHead::parse(QByteArrayView(bytes).first(end - 4), why);
    // A refusal by the parser and a refusal by the framing both give nullopt, so callers cannot
    // tell them apart.
    return head ? requestBodyFraming(*head, why) : std::nullopt;
}

// Each entry is a request head that readRequest must refuse, either in the parser or when choosing
// the framing. Even two equal Content-Length values are refused, and so is any coding list that
// does not end in chunked alone.
TEST(HttpReader, RefusesEveryHeadThatTwoHopsCouldReadTwoWays) {
    const struct {
        const char* name;
        QByteArray head;
    } refused[] = {
        {"two lengths (CL.CL)", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n"
                                "Content-Length: 6\r\n\r\n"},
        {"two equal lengths", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n"
                              "Content-Length: 5\r\n\r\n"},
        {"length list", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5, 5\r\n\r\n"},
        {"signed length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +5\r\n\r\n"},
        {"hex length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0x5\r\n\r\n"},
        {"overflowing length",
         "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n"},
        {"length and chunked (CL.TE)", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n"
                                       "Transfer-Encoding: chunked\r\n\r\n"},
        {"chunked and length (TE.CL)", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: "
                                       "chunked\r\nContent-Length: 4\r\n\r\n"},
        {"identity then chunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity,"
                                  " chunked\r\n\r\n"},
        {"gzip then chunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked"
                              "\r\n\r\n"},
        {"chunked twice", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n"},
        {"obfuscated coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n\r\n"},
        {"coding with a tab",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:\tchunked\x0b\r\n\r\n"},
        {"space before the colon", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding : chunked"
                                   "\r\n\r\n"},
        {"folded line", "POST / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n chunked\r\n\r\n"},
        {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"NUL in a value", bytes("GET / HTTP/1.1\r\nHost: a\r\nX-A: b\0c\r\n\r\n")},
        {"CR in a value", "GET / HTTP/1.1\r\nHost: a\r\nX-A: b\rc\r\n\r\n"},
        {"bare LF ending a line", "GET / HTTP/1.1\nHost: a\r\n\r\n"},
        {"bare LF ending the head", "GET / HTTP/1.1\r\nHost: a\n\n"},
        {"four parts in the request line", "GET / x HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"two spaces in the request line", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"control character in the target", "GET /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"CR in the target", "GET /a\rb HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"unknown version", "GET / HTTP/2.0\r\nHost: a\r\n\r\n"},
        {"no Host", "GET / HTTP/1.1\r\nX-A: b\r\n\r\n"},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
    };
    // A case that is wrongly accepted reports its name and the loop goes on, so one run lists
    // every accepted case.
    for (const auto& c : refused)
        EXPECT_FALSE(readRequest(c.head)) << c.name;
}

// The non-obvious cases are that an HTTP/1.0 request may leave out Host, the chunked token matches
// in any case, and one empty line before the request line is skipped.
TEST(HttpReader, ReadsWellFormedHeadsAndTheirFraming) {
    const struct {
        const char* name;
        QByteArray head;
        BodyFraming::Kind kind;
    } accepted[] = {
        {"no body", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", BodyFraming::Kind::none},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", BodyFraming::Kind::none},
        {"a length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n",
         BodyFraming::Kind::length},
        {"chunked in any case", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n\r\n",
         BodyFraming::Kind::chunked},
        {"an empty line before the request line", "\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n",
         BodyFraming::Kind::none},
        {"a tab inside a value", "GET / HTTP/1.1\r\nHost: a\r\nX-A: b\tc\r\n\r\n",
         BodyFraming::Kind::none},
    };
    for (const auto& c : accepted) {
        const std::optional<BodyFraming> framing = readRequest(c.head);
        // ASSERT ends the test at the first refused head, so the next line never dereferences an
        // empty optional.
        ASSERT_TRUE(framing) << c.name;
        EXPECT_EQ(framing->kind(), c.kind) << c.name;
    }
}

// Each body passes only if feed reports no error and the framing has reached its end. A size in
// any form other than bare hex, or a line not ended by CRLF, must fail.
TEST(HttpReader, ChunkedBodiesDecodeOnlyWhenEveryLineKeepsTheRules) {
    const struct {
        const char* name;
        QByteArray body;
        bool ok;
    } cases[] = {
        {"plain", "5\r\nhello\r\n0\r\n\r\n", true},
        {"upper-case hex and an extension", "A;name=v\r\n0123456789\r\n0\r\n\r\n", true},
        {"a trailer", "1\r\nx\r\n0\r\nX-T: y\r\n\r\n", true},
        {"size written 0x5", "0x5\r\nhello\r\n0\r\n\r\n", false},
        {"size written +5", "+5\r\nhello\r\n0\r\n\r\n", false},
        {"size with a space before it", " 5\r\nhello\r\n0\r\n\r\n", false},
        {"size that overflows", "10000000000000000\r\nx\r\n0\r\n\r\n", false},
        {"data without its CRLF", "5\r\nhelloX0\r\n\r\n", false},
        {"data ended by a bare LF", "5\r\nhello\n0\r\n\r\n", false},
        {"size line ended by a bare LF", "5\nhello\r\n0\r\n\r\n", false},
        {"malformed trailer", "1\r\nx\r\n0\r\nnot a field\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        // A fresh framing for each case, so no case's state carries into the next.
        BodyFraming framing = BodyFraming::chunked();
        QByteArray in = c.body;
        QByteArray out;
        const bool ok = framing.feed(in, out) && framing.isDone();
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

// feed consumes only up to the CRLF after the last chunk's empty trailer. Bytes after it stay in
// `in` for the next request, and only chunk data goes to `out`.
TEST(HttpReader, WhatFollowsABodyStaysForTheNextMessage) {
    BodyFraming framing = BodyFraming::chunked();
    QByteArray in = "3\r\nabc\r\n0\r\n\r\nGET /next HTTP/1.1\r\n";
    QByteArray out;
    ASSERT_TRUE(framing.feed(in, out));
    EXPECT_TRUE(framing.isDone());
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(in, "GET /next HTTP/1.1\r\n");
}

// These heads end without the blank line, which is the form HttpResponseHead::parse takes. Without
// a length or a final chunked coding, the answer is framed by closing the connection; conflicting
// framing gives nullopt.
TEST(HttpReader, AnswersThatCannotBeFramedAreRefused) {
    const struct {
        const char* name;
        QByteArray head;
        std::optional<BodyFraming::Kind> kind;
    } cases[] = {
        {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 3", BodyFraming::Kind::length},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", BodyFraming::Kind::chunked},
        {"no framing", "HTTP/1.1 200 OK", BodyFraming::Kind::untilClose},
        {"a coding that is not chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip",
         BodyFraming::Kind::untilClose},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4", std::nullopt},
        {"length and chunked", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked",
         std::nullopt},
        {"length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 3x", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<HttpResponseHead> head = HttpResponseHead::parse(c.head);
        ASSERT_TRUE(head) << c.name;
        const std::optional<BodyFraming> framing =
            responseBodyFraming(head->status, head->headers, false);
        // Mapping the framing to an optional kind lets refused cases compare equal to a nullopt
        // expectation.
        EXPECT_EQ(framing ? std::optional(framing->kind()) : std::nullopt, c.kind) << c.name;
    }
    // A NUL in a field value or an unknown version is refused by the parser itself, before framing
    // is chosen.
    EXPECT_FALSE(HttpResponseHead::parse(bytes("HTTP/1.1 200 OK\r\nX-A: b\0c")));
    EXPECT_FALSE(HttpResponseHead::parse("HTTP/3 200 OK"));
}

} // namespace

#pragma once

#include "net/HttpMessage.h"

#include <QByteArray>
#include <optional>

// How an HTTP/1.1 body is delimited on the wire, and its decoder: bytes are fed from the front of
// a buffer and only those belonging to the body are taken, so what follows (the next request on
// a kept-alive connection) stays in the buffer.
class BodyFraming {
public:
    enum class Kind { none, length, chunked, untilClose };

    static BodyFraming none() { return BodyFraming(Kind::none, 0); }
    static BodyFraming length(qint64 bytes) { return BodyFraming(Kind::length, bytes); }
    static BodyFraming chunked() { return BodyFraming(Kind::chunked, 0); }
    static BodyFraming untilClose() { return BodyFraming(Kind::untilClose, 0); }

    Kind kind() const { return kind_; }
    // Body bytes still to come, for a body of known length.
    qint64 remaining() const { return remaining_; }
    // Takes body bytes from the front of `in` and appends the decoded body to `out`; false when
    // the chunked framing is broken.
    bool feed(QByteArray& in, QByteArray& out);
    // The connection's end: completes a body that runs until the close.
    void endOfInput();
    bool isDone() const { return done_; }

    // Wraps body bytes as one chunk, and the last chunk that ends a chunked body.
    static QByteArray chunk(QByteArrayView bytes);
    static QByteArray lastChunk() { return "0\r\n\r\n"; }

private:
    enum class State { size, data, dataEnd, trailer };
    // A chunk-size line or trailer line longer than this is not HTTP.
    static constexpr qsizetype maxLineBytes = 4096;

    BodyFraming(Kind kind, qint64 remaining)
        : kind_(kind), remaining_(remaining),
          done_(kind == Kind::none || (kind == Kind::length && remaining == 0)) {}
    bool feedChunked(QByteArray& in, QByteArray& out);
    // The size of a chunk-size line: plain hex digits, then extensions; nothing otherwise.
    static std::optional<qint64> chunkSize(QByteArrayView line);

    Kind kind_;
    qint64 remaining_;
    bool done_;
    State state_ = State::size;
    qsizetype trailerBytes_ = 0;
};

// A head's framing lines (Content-Length, Transfer-Encoding), gathered as they are read, and
// what they make of the body by the rules below. The router reads its heads in place and
// gives the lines one by one; the other readers go through the functions after it.
class FramingFields {
public:
    void addLength(QByteArrayView value);
    void addCodings(QByteArrayView value);
    // The framing of a request body, or nothing when it is refused.
    std::optional<BodyFraming> request(bool http11) const;
    // The framing of an answer to a request (`headRequest`: HEAD), or nothing when it is refused.
    std::optional<BodyFraming> response(int status, bool headRequest) const;

private:
    qsizetype lengths_ = 0;
    std::optional<qint64> length_;
    QList<QByteArray> codings_;
};

// The framing of a request body; nothing, with `why`, when the head makes it ambiguous or
// malformed: more than one Content-Length or one that is not all digits, Transfer-Encoding with
// Content-Length, a coding other than a sole chunked, or chunked in HTTP/1.0. Those are how
// requests are smuggled past a proxy.
std::optional<BodyFraming> requestBodyFraming(const HttpRequestHead& head, QByteArray& why);
// The framing of a response body to a request (`headRequest`: the request was HEAD); nothing
// when it could be read two ways (Content-Length twice, or with Transfer-Encoding) or the
// length is no number.
std::optional<BodyFraming> responseBodyFraming(int status, const QList<HttpHeader>& headers,
                                               bool headRequest);

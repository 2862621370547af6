#pragma once

#include "net/BodyFraming.h"

#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

// Where an HTTP/1.1 message body ends, found while its bytes pass through unchanged: after a
// known length, after the last chunk and trailers of chunked framing (walked, never decoded), or
// with the connection. What follows the end belongs to the next message. Chunked framing that
// breaks the rules is followed to the connection's end instead, so a broken message can never
// make the bytes after it look like a message of their own.
class BodyEnd {
public:
    enum class Kind { none, length, chunked, untilClose };

    static BodyEnd none() { return BodyEnd(Kind::none, 0); }
    static BodyEnd ofLength(qint64 length) { return BodyEnd(Kind::length, length); }
    static BodyEnd chunked() { return BodyEnd(Kind::chunked, 0); }
    static BodyEnd untilClose() { return BodyEnd(Kind::untilClose, 0); }

    Kind kind() const { return kind_; }
    bool isDone() const { return done_; }
    // Whether the end is known before the connection closes.
    bool isFramed() const { return kind_ != Kind::untilClose; }

    // How many bytes at the start of `bytes` belong to the body: all of them until its end.
    qsizetype take(QByteArrayView bytes);

    // Where a body the shared reader framed ends: the same kind, walked without decoding.
    static BodyEnd of(const BodyFraming& framing);

private:
    // Where the walk through chunked framing stands.
    enum class Step {
        size,
        // Whitespace after the size, before its extensions.
        sizeSpace,
        extension,
        sizeLineEnd,
        data,
        dataEnd,
        dataLineEnd,
        trailerStart,
        trailer,
        lastLineEnd
    };

    BodyEnd(Kind kind, qint64 length)
        : kind_(kind), remaining_(length),
          done_(kind == Kind::none || (kind == Kind::length && length == 0)) {}

    qsizetype walkChunks(QByteArrayView bytes);
    // The framing broke the rules: everything up to the connection's end is body.
    qsizetype broken(QByteArrayView bytes);

    Kind kind_;
    qint64 remaining_;
    bool done_;
    Step step_ = Step::size;
    int sizeDigits_ = 0;
};

/*
 * Finds where a relayed body ends while leaving its bytes untouched. `take` is called with each
 * new stretch of bytes and answers how many belong to the body; a length counts down, untilClose
 * takes everything, and chunked framing goes through walkChunks. The chunk walk keeps its place in
 * step_, remaining_ and sizeDigits_, so a size line or CRLF split across calls is picked up where
 * it stopped. Any rule broken turns the body into untilClose for good.
 */
#include "router/BodyEnd.h"

#include <algorithm>

namespace {

// A chunk size with more hex digits than this would not fit the counter.
constexpr int maxSizeDigits = 15;

// The value of one hex digit, or -1 for any other byte.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

BodyEnd BodyEnd::of(const BodyFraming& framing) {
    switch (framing.kind()) {
    case BodyFraming::Kind::none:
        return none();
    case BodyFraming::Kind::length:
        // A length body starts from what the shared reader says is still due, not the whole
        // declared length.
        return ofLength(framing.remaining());
    case BodyFraming::Kind::chunked:
        return chunked();
    case BodyFraming::Kind::untilClose:
        return untilClose();
    }
    // Reached only for a value outside the enum; untilClose never ends a body early.
    return untilClose();
}

// Once done it takes nothing, so the rest of `bytes` goes to the next message. With 10 due and 25
// bytes given, 10 are taken, the body is done and 15 remain.
qsizetype BodyEnd::take(QByteArrayView bytes) {
    if (done_)
        return 0;
    switch (kind_) {
    case Kind::none:
        return 0;
    case Kind::untilClose:
        return bytes.size();
    case Kind::length: {
        const qsizetype taken = static_cast<qsizetype>(std::min<qint64>(remaining_, bytes.size()));
        remaining_ -= taken;
        done_ = remaining_ == 0;
        return taken;
    }
    case Kind::chunked:
        return walkChunks(bytes);
    }
    return 0;
}

// All of `bytes` counts as body, the part already walked in this call included, and so does
// everything until the connection closes.
qsizetype BodyEnd::broken(QByteArrayView bytes) {
    kind_ = Kind::untilClose;
    return bytes.size();
}

// Walks "5\r\nhello\r\n0\r\n\r\nNEXT" as size 5, its CRLF, five data bytes, CRLF, size 0, its
// CRLF, then the final CRLF, and returns 15, leaving "NEXT" for the next message.
qsizetype BodyEnd::walkChunks(QByteArrayView bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        // Chunk data is skipped in one step rather than byte by byte.
        if (step_ == Step::data) {
            const qint64 skipped = std::min<qint64>(remaining_, bytes.size() - at);
            at += static_cast<qsizetype>(skipped);
            remaining_ -= skipped;
            if (remaining_ == 0)
                step_ = Step::dataEnd;
            continue;
        }
        const char c = bytes[at++];
        switch (step_) {
        case Step::size:
            if (const int digit = hexValue(c); digit >= 0) {
                // Fifteen hex digits reach at most 16^15−1, below qint64's maximum, so remaining_
                // * 16 + digit never overflows; leading zeros count as digits too.
                if (++sizeDigits_ > maxSizeDigits)
                    return broken(bytes);
                remaining_ = remaining_ * 16 + digit;
            } else if (sizeDigits_ > 0 && c == ';') {
                step_ = Step::extension;
            } else if (sizeDigits_ > 0 && (c == ' ' || c == '\t')) {
                step_ = Step::sizeSpace;
            } else if (sizeDigits_ > 0 && c == '\r') {
                step_ = Step::sizeLineEnd;
            } else {
                return broken(bytes);
            }
            break;
        case Step::sizeSpace:
            // Whitespace may only lead to an extension (RFC 9112 section 7.1.1).
            if (c == ';')
                step_ = Step::extension;
            else if (c != ' ' && c != '\t')
                return broken(bytes);
            break;
        case Step::extension:
            // The extension's bytes are not checked: anything but a bare LF, until CR.
            if (c == '\r')
                step_ = Step::sizeLineEnd;
            else if (c == '\n')
                return broken(bytes);
            break;
        case Step::sizeLineEnd:
            if (c != '\n')
                return broken(bytes);
            // A zero size is the last chunk, after which trailers or the final empty line follow.
            step_ = remaining_ == 0 ? Step::trailerStart : Step::data;
            break;
        case Step::dataEnd:
            // Each chunk's data must be followed by exactly CRLF.
            if (c != '\r')
                return broken(bytes);
            step_ = Step::dataLineEnd;
            break;
        case Step::dataLineEnd:
            if (c != '\n')
                return broken(bytes);
            step_ = Step::size;
            // remaining_ is already 0 here, so the next size starts from nothing.
            sizeDigits_ = 0;
            break;
        case Step::trailerStart:
            // CR starts the final empty line, a bare LF is broken, and any other byte starts a
            // trailer line.
            step_ = c == '\r' ? Step::lastLineEnd : Step::trailer;
            if (c == '\n')
                return broken(bytes);
            break;
        case Step::trailer:
            // A trailer's content is not checked; only its LF matters.
            if (c == '\n')
                step_ = Step::trailerStart;
            break;
        case Step::lastLineEnd:
            if (c != '\n')
                return broken(bytes);
            done_ = true;
            // The end of the message: bytes after `at` belong to the next one.
            return at;
        case Step::data:
            break;
        }
    }
    // Every byte was body and the end has not come yet.
    return at;
}

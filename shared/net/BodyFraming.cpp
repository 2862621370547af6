/*
 * Decides how an HTTP/1.1 message body is delimited and cuts that body out of a byte stream.
 * FramingFields collects the Content-Length and Transfer-Encoding values of one head, and request
 * or response turns them into a BodyFraming or refuses them. BodyFraming then receives bytes
 * through feed as they arrive: it moves body bytes to out and leaves any bytes past the body in
 * in. endOfInput ends a body that runs to the connection's close, and chunk does the reverse job
 * of framing outgoing bytes as one chunk.
 */
#include "net/BodyFraming.h"

#include <algorithm>

bool BodyFraming::feed(QByteArray& in, QByteArray& out) {
    // Returns false only on malformed chunked input. Once the body is done, later bytes stay in in
    // for the next message.
    if (done_ || in.isEmpty())
        return true;
    switch (kind_) {
    case Kind::none:
        return true;
    case Kind::untilClose:
        out += in;
        in.clear();
        return true;
    case Kind::length: {
        // Takes no more than the body still owes: with 5 bytes remaining and 8 bytes in, 5 move
        // and 3 stay for whatever follows.
        const qsizetype n = static_cast<qsizetype>(std::min<qint64>(remaining_, in.size()));
        out += in.left(n);
        in.remove(0, n);
        remaining_ -= n;
        done_ = remaining_ == 0;
        return true;
    }
    case Kind::chunked:
        return feedChunked(in, out);
    }
    return false;
}

// Steps through size line, chunk data, the CRLF after the data, and trailer lines until an empty
// one. Consumed bytes are removed only at the end, so an incomplete line waits in in until more
// input arrives.
bool BodyFraming::feedChunked(QByteArray& in, QByteArray& out) {
    qsizetype at = 0;
    while (!done_ && at < in.size()) {
        if (state_ == State::data) {
            const qsizetype n =
                static_cast<qsizetype>(std::min<qint64>(remaining_, in.size() - at));
            out += in.mid(at, n);
            at += n;
            remaining_ -= n;
            if (remaining_ == 0)
                state_ = State::dataEnd;
            continue;
        }
        const qsizetype eol = in.indexOf("\r\n", at);
        // A line with no CRLF yet waits for more input, but one already longer than maxLineBytes
        // is refused so an endless line cannot grow the buffer.
        if (eol < 0) {
            if (in.size() - at > maxLineBytes)
                return false;
            break;
        }
        const QByteArrayView line = QByteArrayView(in).sliced(at, eol - at);
        at = eol + 2;
        // A bare CR or LF inside a line is refused rather than taken as a line end.
        if (line.contains('\n') || line.contains('\r'))
            return false;
        if (state_ == State::dataEnd) {
            // After chunk data the next line must be empty: it is the CRLF that closes the chunk.
            if (!line.isEmpty())
                return false;
            state_ = State::size;
        } else if (state_ == State::trailer) {
            // Trailer lines are limited together, with their CRLFs counted, so two 10-byte lines
            // count 24.
            trailerBytes_ += line.size() + 2;
            if (line.isEmpty())
                done_ = true;
            else if (trailerBytes_ > maxLineBytes || !isFieldLine(line))
                return false;
        } else {
            const std::optional<qint64> size = chunkSize(line);
            if (!size)
                return false;
            remaining_ = *size;
            // A zero-size chunk is the last one; only trailer fields follow it.
            state_ = remaining_ == 0 ? State::trailer : State::data;
        }
    }
    in.remove(0, at);
    return true;
}

void BodyFraming::endOfInput() {
    // Only a body that runs until close ends with the input; a length or chunked body that is cut
    // short stays unfinished.
    if (kind_ == Kind::untilClose)
        done_ = true;
}

QByteArray BodyFraming::chunk(QByteArrayView bytes) {
    // Empty input yields nothing, since a zero-size chunk would end the body. Five bytes give
    // "5\r\n", the bytes, then "\r\n".
    if (bytes.isEmpty())
        return {};
    QByteArray framed = QByteArray::number(bytes.size(), 16) + "\r\n";
    framed.reserve(framed.size() + bytes.size() + 2);
    return framed.append(bytes).append("\r\n");
}

namespace {

// More digits than this could overflow a 64-bit count.
constexpr qsizetype maxLengthDigits = 18;
// 15 hex digits are at most 60 bits, so the conversion in chunkSize cannot overflow.
constexpr qsizetype maxSizeHexDigits = 15;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Content-Length = 1*DIGIT (RFC 9110 section 8.6): no sign, no list, no space inside.
std::optional<qint64> contentLength(QByteArrayView value) {
    // 18 decimal digits stay below 10^18, inside qint64. A sign, a list such as "5,5", or any
    // space makes the value refused.
    if (value.isEmpty() || value.size() > maxLengthDigits ||
        !std::all_of(value.begin(), value.end(), isDigit))
        return std::nullopt;
    return value.toLongLong();
}

} // namespace

// Reads the leading hex digits and allows an extension only after a ';', so "1a;name=x" gives 26
// while "1a x" is refused.
std::optional<qint64> BodyFraming::chunkSize(QByteArrayView line) {
    // chunk-size = 1*HEXDIG, then extensions after optional whitespace (RFC 9112 section 7.1).
    qsizetype digits = 0;
    while (digits < line.size() && isHexDigit(line[digits]))
        ++digits;
    if (digits == 0 || digits > maxSizeHexDigits)
        return std::nullopt;
    const QByteArrayView rest = line.sliced(digits);
    if (!rest.isEmpty() && !rest.trimmed().startsWith(';'))
        return std::nullopt;
    return line.first(digits).toLongLong(nullptr, 16);
}

void FramingFields::addLength(QByteArrayView value) {
    // A second Content-Length makes the length unknown even when both values agree, so request and
    // response then refuse the message.
    ++lengths_;
    length_ = lengths_ == 1 ? contentLength(value) : std::nullopt;
}

void FramingFields::addCodings(QByteArrayView value) {
    // Codings from every Transfer-Encoding field are appended in order, split at commas and
    // lowercased, so "gzip, Chunked" adds gzip and then chunked.
    for (const QByteArray& coding : value.toByteArray().split(','))
        codings_.append(coding.trimmed().toLower());
}

std::optional<BodyFraming> FramingFields::request(bool http11) const {
    if (!codings_.isEmpty()) {
        // Only chunked, alone: any other coding is one a hop would have to pass on undecoded,
        // and both framings at once is how requests are smuggled (RFC 9112 6.1).
        if (lengths_ > 0 || codings_ != QList<QByteArray>{"chunked"} || !http11)
            return std::nullopt;
        return BodyFraming::chunked();
    }
    // A request with neither field has no body.
    if (lengths_ == 0)
        return BodyFraming::none();
    if (!length_)
        return std::nullopt;
    return BodyFraming::length(*length_);
}

std::optional<BodyFraming> FramingFields::response(int status, bool headRequest) const {
    // These responses carry no body whatever their fields say.
    if (headRequest || status < 200 || status == 204 || status == 304)
        return BodyFraming::none();
    if (!codings_.isEmpty()) {
        // Both fields at once is refused.
        if (lengths_ > 0)
            return std::nullopt;
        // Without a final chunked, the answer runs to the connection's end (RFC 9112 6.3).
        return codings_.last() == "chunked" && codings_.count("chunked") == 1
                   ? BodyFraming::chunked()
                   : BodyFraming::untilClose();
    }
    // A response with neither field runs to the connection's end.
    if (lengths_ == 0)
        return BodyFraming::untilClose();
    if (!length_)
        return std::nullopt;
    return BodyFraming::length(*length_);
}

namespace {

FramingFields framingOf(const QList<HttpHeader>& headers) {
    FramingFields fields;
    for (const HttpHeader& h : headers) {
        // Names are compared without regard to case; all other fields are ignored.
        if (h.name.compare("content-length", Qt::CaseInsensitive) == 0)
            fields.addLength(h.value);
        else if (h.name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            fields.addCodings(h.value);
    }
    return fields;
}

} // namespace

std::optional<BodyFraming> requestBodyFraming(const HttpRequestHead& head, QByteArray& why) {
    // Chunked framing needs the version to be exactly "HTTP/1.1". why is set only when the framing
    // is refused.
    const std::optional<BodyFraming> framing =
        framingOf(head.headers).request(head.version == "HTTP/1.1");
    if (!framing)
        why = "ambiguous or malformed body framing";
    return framing;
}

std::optional<BodyFraming> responseBodyFraming(int status, const QList<HttpHeader>& headers,
                                               bool headRequest) {
    return framingOf(headers).response(status, headRequest);
}

#include "router/ResponseHead.h"

#include <QByteArrayView>

namespace ResponseHead {
namespace {

constexpr QByteArrayView terminator("\r\n\r\n");
constexpr QByteArrayView lineBreak("\r\n");

bool hasName(QByteArrayView line, QByteArrayView name) {
    return line.size() >= name.size() &&
           line.first(name.size()).compare(name, Qt::CaseInsensitive) == 0;
}

QByteArrayView valueOf(QByteArrayView line) {
    return line.sliced(line.indexOf(':') + 1).trimmed();
}

// The end of an answer to a request, from its status and framing lines. Framing the client could
// read differently from the router (several codings or lengths, a length that is no number) is
// left to the connection's end.
BodyEnd bodyEnd(int status, bool headRequest, int lengths, QByteArrayView length, int codings,
                QByteArrayView coding) {
    constexpr qsizetype maxLengthDigits = 18;
    if (headRequest || status == 204 || status == 304)
        return BodyEnd::none();
    if (codings > 0)
        return codings == 1 && coding.compare("chunked", Qt::CaseInsensitive) == 0
                   ? BodyEnd::chunked()
                   : BodyEnd::untilClose();
    if (lengths != 1 || length.isEmpty() || length.size() > maxLengthDigits)
        return BodyEnd::untilClose();
    for (const char c : length) {
        if (c < '0' || c > '9')
            return BodyEnd::untilClose();
    }
    return BodyEnd::ofLength(length.toLongLong());
}

// The three digits after the version, or 0.
int statusOf(QByteArrayView statusLine) {
    const qsizetype space = statusLine.indexOf(' ');
    if (space < 0 || statusLine.size() < space + 4)
        return 0;
    const QByteArrayView digits = statusLine.sliced(space + 1, 3);
    int status = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

Rewritten unchanged(const QByteArray& buffer) {
    return Rewritten{buffer, 0, BodyEnd::untilClose(), false};
}

} // namespace

std::optional<Rewritten> rewrite(const QByteArray& buffer, bool finished, Request request) {
    const qsizetype end = buffer.indexOf(terminator);
    if (end < 0 || end > maxRewrittenHead) {
        // A head that ends within the limit needs at most this many bytes to be seen whole.
        const bool mayStillFit = end < 0 && buffer.size() < maxRewrittenHead + terminator.size();
        if (mayStillFit && !finished)
            return std::nullopt;
        return unchanged(buffer);
    }
    const QByteArrayView head = QByteArrayView(buffer).first(end);
    if (!head.isValidUtf8())
        return unchanged(buffer);

    const qsizetype firstLineEnd = head.indexOf(lineBreak);
    const QByteArrayView statusLine = head.first(firstLineEnd < 0 ? head.size() : firstLineEnd);
    const int status = statusOf(statusLine);
    if (status == 101)
        return unchanged(buffer);

    Rewritten out;
    out.bytes.reserve(buffer.size() + 24);
    int lengths = 0;
    int codings = 0;
    QByteArrayView length;
    QByteArrayView coding;
    for (qsizetype start = 0;;) {
        const qsizetype next = head.indexOf(lineBreak, start);
        const QByteArrayView line =
            next < 0 ? head.sliced(start) : head.sliced(start, next - start);
        if (!hasName(line, "connection:")) {
            out.bytes.append(line);
            out.bytes.append(lineBreak);
        }
        if (hasName(line, "content-length:")) {
            ++lengths;
            length = valueOf(line);
        } else if (hasName(line, "transfer-encoding:")) {
            ++codings;
            coding = valueOf(line);
        }
        if (next < 0)
            break;
        start = next + lineBreak.size();
    }
    // An interim answer (100 Continue) is followed by another head: the router reads only the
    // first, so the rest runs to the connection's end.
    const bool interim = status < 200;
    if (!interim)
        out.body = bodyEnd(status, request.head, lengths, length, codings, coding);
    out.keepAlive = request.keepAlive && !interim && out.body.isFramed();
    if (!out.keepAlive)
        out.bytes.append("Connection: close\r\n");
    out.bytes.append(lineBreak);
    out.headSize = out.bytes.size();
    out.bytes.append(QByteArrayView(buffer).sliced(end + terminator.size()));
    return out;
}

} // namespace ResponseHead

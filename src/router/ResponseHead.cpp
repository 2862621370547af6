#include "router/ResponseHead.h"

#include "net/HttpMessage.h"
#include "router/HeaderLine.h"
#include "router/Reply.h"

#include <QByteArrayView>

namespace ResponseHead {
namespace {

constexpr QByteArrayView terminator("\r\n\r\n");
constexpr QByteArrayView lineBreak("\r\n");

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

// An answer that the shared reader could read two ways, or not at all: the client hears a 502
// instead, and nothing of the app's bytes.
Rewritten badGateway() {
    QByteArray bytes = Reply::bytes(502, QStringLiteral("the app's answer cannot be framed"));
    const qsizetype size = bytes.size();
    return Rewritten{std::move(bytes), size, BodyEnd::none(), false};
}

} // namespace

std::optional<Rewritten> rewrite(const QByteArray& buffer, bool finished, Request request) {
    const qsizetype headSize = headEnd(buffer);
    if (headSize == headMalformed)
        return badGateway();
    const qsizetype end = headSize < 0 ? -1 : headSize - terminator.size();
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
    FramingFields framing;
    for (qsizetype start = 0;;) {
        const qsizetype next = head.indexOf(lineBreak, start);
        const QByteArrayView line =
            next < 0 ? head.sliced(start) : head.sliced(start, next - start);
        if (start > 0 && !isFieldLine(line))
            return badGateway();
        if (!HeaderLine::hasName(line, "connection:")) {
            out.bytes.append(line);
            out.bytes.append(lineBreak);
        }
        if (HeaderLine::hasName(line, "content-length:"))
            framing.addLength(HeaderLine::valueOf(line));
        else if (HeaderLine::hasName(line, "transfer-encoding:"))
            framing.addCodings(HeaderLine::valueOf(line));
        if (next < 0)
            break;
        start = next + lineBreak.size();
    }
    // An interim answer (100 Continue) is followed by another head: the router reads only the
    // first, so the rest runs to the connection's end, as does an answer without a length or a
    // coding.
    const bool interim = status < 200;
    if (!interim) {
        const std::optional<BodyFraming> framed = framing.response(status, request.head);
        if (!framed)
            return badGateway();
        out.body = BodyEnd::of(*framed);
    }
    out.keepAlive = request.keepAlive && !interim && out.body.isFramed();
    if (!out.keepAlive)
        out.bytes.append("Connection: close\r\n");
    out.bytes.append(lineBreak);
    out.headSize = out.bytes.size();
    out.bytes.append(QByteArrayView(buffer).sliced(end + terminator.size()));
    return out;
}

} // namespace ResponseHead

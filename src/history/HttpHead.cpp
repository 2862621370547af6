/*
 * Splits a raw HTTP head into its start line and header fields, and reads parts back out of them.
 * The `HttpHeads` functions work on views of the caller's bytes; only `parse` copies the pieces it
 * keeps into an `HttpHead`. `bytes()` rebuilds the head with CRLF line ends and the closing blank
 * line.
 */
#include "history/HttpHead.h"

std::optional<QByteArray> HttpHead::value(QByteArrayView name) const {
    // Walks from the end so that a repeated field gives its last value: two "X-A" fields give the
    // second one.
    for (auto it = fields.crbegin(); it != fields.crend(); ++it) {
        if (it->first.compare(name, Qt::CaseInsensitive) == 0)
            return it->second;
    }
    return std::nullopt;
}

QByteArray HttpHead::method() const {
    return HttpHeads::startLinePart(startLine, 0).toByteArray();
}

QByteArray HttpHead::target() const {
    return HttpHeads::startLinePart(startLine, 1).toByteArray();
}

QByteArray HttpHead::version() const {
    // A response starts with its version, a request ends with it.
    return HttpHeads::startLinePart(startLine, startLine.startsWith("HTTP/") ? 0 : 2).toByteArray();
}

int HttpHead::status() const {
    return HttpHeads::status(startLine);
}

QByteArray HttpHead::bytes() const {
    // With no fields this is the start line followed by two CRLFs.
    QByteArray out = startLine + "\r\n";
    for (const auto& [name, value] : fields)
        out += name + ": " + value + "\r\n";
    return out + "\r\n";
}

namespace HttpHeads {

namespace {

// The line that starts at `from`, without its line end, and where the next one starts.
QByteArrayView lineAt(QByteArrayView head, qsizetype from, qsizetype& next) {
    // Without a '\n' the line runs to the end of `head`, and `next` becomes `head.size()`, which
    // ends `parse`'s loop.
    qsizetype end = head.indexOf('\n', from);
    next = end < 0 ? head.size() : end + 1;
    if (end < 0)
        end = head.size();
    QByteArrayView line = head.sliced(from, end - from);
    // Both CRLF and a bare LF end a line.
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

// Works on views and allocates only the parts it keeps: the history's writer parses every
// request it stores.
HttpHead parse(QByteArrayView head) {
    HttpHead parsed;
    qsizetype next = 0;
    parsed.startLine = lineAt(head, 0, next).toByteArray();
    while (next < head.size()) {
        const QByteArrayView line = lineAt(head, next, next);
        const qsizetype colon = line.indexOf(':');
        // Blank lines, lines without a colon and lines that start with one (an empty name) are
        // dropped.
        if (colon <= 0)
            continue;
        parsed.fields.append({line.first(colon).trimmed().toByteArray(),
                              line.sliced(colon + 1).trimmed().toByteArray()});
    }
    return parsed;
}

QByteArrayView startLine(QByteArrayView head) {
    qsizetype next = 0;
    return lineAt(head, 0, next);
}

QByteArrayView startLinePart(QByteArrayView line, int index) {
    qsizetype from = 0;
    // Skips one space per part, so two spaces in a row give an empty part. For "GET /a HTTP/1.1"
    // and index 2, `from` goes to 4, then 7, and the result is "HTTP/1.1".
    for (int part = 0; part < index; ++part) {
        const qsizetype space = line.indexOf(' ', from);
        if (space < 0)
            return {};
        from = space + 1;
    }
    const qsizetype space = line.indexOf(' ', from);
    return line.sliced(from, (space < 0 ? line.size() : space) - from);
}

int status(QByteArrayView startLine) {
    if (!startLine.startsWith("HTTP/"))
        return 0;
    // A part that is not a number converts to 0, so "HTTP/1.1 abc" gives 0 as well.
    return startLinePart(startLine, 1).toInt();
}

} // namespace HttpHeads

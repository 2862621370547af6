/*
 * Parses and checks HTTP/1.x heads and builds short answers. headEnd finds where a head stops in a
 * growing buffer, and the bytes before its blank line go to a parse function. That function splits
 * them with headLines, checks the start line, reads each later line through parseHeaders and
 * isFieldLine, and for a request checks how many Host headers there are. The header helpers
 * compare names without regard to case and keep the received order and letter case. httpResponse
 * writes a whole answer that closes the connection.
 */
#include "net/HttpMessage.h"

#include <algorithm>

namespace {

// Token characters: visible ASCII other than the listed delimiters, so space, controls, DEL and
// bytes from 128 up are all refused.
bool isTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != ':' && c != '(' && c != ')' && c != ',' && c != '/' &&
           c != ';' && c != '<' && c != '>' && c != '=' && c != '?' && c != '@' && c != '[' &&
           c != ']' && c != '\\' && c != '"' && c != '{' && c != '}';
}

bool isToken(QByteArrayView text) {
    // An empty token is refused, so a line such as ": x" has no valid name.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Visible characters and HTAB only: a control character in a value (NUL, CR, LF above all)
// is read differently by different hops.
bool isFieldValue(QByteArrayView value) {
    // Bytes from 128 up pass as well; only 0 to 31 other than HTAB, and 127, are refused.
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '\t' || (u >= 32 && u != 127);
    });
}

// A request target holds no space and no control character (RFC 9112 section 3.2).
bool isTarget(QByteArrayView target) {
    return !target.isEmpty() && std::all_of(target.begin(), target.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 32 && u != 127;
    });
}

bool isVersion(QByteArrayView version) {
    return version == "HTTP/1.1" || version == "HTTP/1.0";
}

// The lines of a head split at CR LF. Empty lines before the start line are skipped, as a
// client may send one after the body of its previous request (RFC 9112 section 2.2).
QList<QByteArrayView> headLines(QByteArrayView head) {
    QList<QByteArrayView> lines;
    qsizetype at = 0;
    // Leading CR LF pairs are skipped two bytes at a time, so "\r\n\r\nGET ..." starts its first
    // line at offset 4.
    while (head.sliced(at).startsWith("\r\n"))
        at += 2;
    while (at < head.size()) {
        const qsizetype eol = head.indexOf("\r\n", at);
        // A last line without CR LF runs to the end of the view, and `at` then passes the size,
        // which ends the loop: "A\r\nB" gives "A" and "B".
        const qsizetype end = eol < 0 ? head.size() : eol;
        lines.append(head.sliced(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The header lines after the first; false with `why` when one is malformed.
bool parseHeaders(const QList<QByteArrayView>& lines, QList<HttpHeader>& headers, QByteArray& why) {
    // lines[0] is the start line, so the headers begin at index 1; both callers return before this
    // when the list is empty.
    headers.reserve(lines.size() - 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        if (!isFieldLine(line)) {
            why = "malformed header line";
            return false;
        }
        // Only the first colon splits the line, so "Host: a:8080" gives the value "a:8080"; the
        // name is kept as it is and the value is trimmed of surrounding whitespace.
        const qsizetype colon = line.indexOf(':');
        headers.append(HttpHeader{line.first(colon).toByteArray(),
                                  line.sliced(colon + 1).trimmed().toByteArray()});
    }
    return true;
}

} // namespace

bool isFieldLine(QByteArrayView line) {
    const qsizetype colon = line.indexOf(':');
    // colon > 0 refuses a line that starts with its colon, and a token name refuses "Host : x",
    // whose space is not a token character.
    return colon > 0 && isToken(line.first(colon)) && isFieldValue(line.sliced(colon + 1));
}

bool isRequestLine(QByteArrayView line) {
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    // isTarget refuses spaces, so the first and last space must be the only two: "GET /a b
    // HTTP/1.1" fails because its target "/a b" holds one.
    return first > 0 && last > first && isToken(line.first(first)) &&
           isTarget(line.sliced(first + 1, last - first - 1)) && isVersion(line.sliced(last + 1));
}

std::optional<QByteArray> findHeader(const QList<HttpHeader>& headers, const QByteArray& name) {
    // The scan runs from the end, so of repeated headers the last one wins.
    for (qsizetype i = headers.size() - 1; i >= 0; --i) {
        if (headers[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return headers[i].value;
    }
    return std::nullopt;
}

qsizetype countHeaders(const QList<HttpHeader>& headers, const QByteArray& name) {
    return std::count_if(headers.begin(), headers.end(), [&](const HttpHeader& h) {
        return h.name.compare(name, Qt::CaseInsensitive) == 0;
    });
}

std::optional<HttpRequestHead> HttpRequestHead::parse(QByteArrayView head, QByteArray& why) {
    const QList<QByteArrayView> lines = headLines(head);
    if (lines.isEmpty()) {
        why = "empty request";
        return std::nullopt;
    }
    if (!isRequestLine(lines.first())) {
        why = "malformed request line";
        return std::nullopt;
    }
    // isRequestLine has shown there are exactly two spaces, so the split yields three parts and
    // indexes 0 to 2 exist.
    const QList<QByteArray> parts = lines.first().toByteArray().split(' ');
    HttpRequestHead result{parts[0], parts[1], parts[2], {}};
    if (!parseHeaders(lines, result.headers, why))
        return std::nullopt;
    // RFC 9112 section 3.2: a server answers 400 to an HTTP/1.1 request without a Host and to
    // any request with more than one.
    const qsizetype hosts = countHeaders(result.headers, "host");
    // An HTTP/1.0 request with no Host passes; one with two fails whatever its version.
    if (hosts > 1 || (hosts == 0 && result.version == "HTTP/1.1")) {
        why = hosts > 1 ? "more than one Host" : "no Host";
        return std::nullopt;
    }
    return result;
}

std::optional<HttpRequestHead> HttpRequestHead::parse(QByteArrayView head) {
    QByteArray why;
    return parse(head, why);
}

std::optional<HttpResponseHead> HttpResponseHead::parse(QByteArrayView head) {
    const QList<QByteArrayView> lines = headLines(head);
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QByteArray> parts = lines.first().toByteArray().split(' ');
    // Only the version and a three-character status are checked, and the reason phrase may be
    // missing: "HTTP/1.1 200 OK" gives 200, while "2x0" fails in toInt.
    if (parts.size() < 2 || !isVersion(parts[0]) || parts[1].size() != 3)
        return std::nullopt;
    bool ok = false;
    HttpResponseHead result;
    result.version = parts[0];
    result.status = parts[1].toInt(&ok);
    QByteArray why;
    // Statuses from 100 to 999 pass; the header lines go through the same checks as a request's.
    if (!ok || result.status < 100 || !parseHeaders(lines, result.headers, why))
        return std::nullopt;
    return result;
}

bool HttpResponseHead::keepsConnection() const {
    bool close = false;
    bool keepAlive = false;
    for (const HttpHeader& h : headers) {
        if (h.name.compare("connection", Qt::CaseInsensitive) != 0)
            continue;
        // The options of every Connection header are gathered, and "close" outweighs "keep-alive":
        // "keep-alive, close" keeps nothing.
        for (const QByteArray& token : h.value.split(',')) {
            const QByteArray option = token.trimmed();
            close = close || option.compare("close", Qt::CaseInsensitive) == 0;
            keepAlive = keepAlive || option.compare("keep-alive", Qt::CaseInsensitive) == 0;
        }
    }
    return !close && (version != "HTTP/1.0" || keepAlive);
}

std::optional<QByteArray> HttpRequestHead::header(const QByteArray& name) const {
    return findHeader(headers, name);
}

void HttpRequestHead::removeHeaders(const QByteArray& name) {
    headers.removeIf(
        [&](const HttpHeader& h) { return h.name.compare(name, Qt::CaseInsensitive) == 0; });
}

qsizetype headEnd(QByteArrayView buffer, qsizetype searchFrom) {
    // Empty lines before the start line are not its end.
    qsizetype start = 0;
    // Skipping the same leading empty lines as headLines makes the returned position match what
    // the parser reads.
    while (buffer.sliced(start).startsWith("\r\n"))
        start += 2;
    // The line ends before `searchFrom` were looked at already; the last three bytes may yet
    // begin the blank line.
    const qsizetype from = std::max(start, searchFrom - 3);
    // Each LF found is checked for its CR, and the first bare LF ends the search as malformed,
    // even when a blank line comes later.
    for (qsizetype lf = buffer.indexOf('\n', from); lf >= 0; lf = buffer.indexOf('\n', lf + 1)) {
        if (lf == 0 || buffer[lf - 1] != '\r')
            return headMalformed;
        // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the LF at 26 has CR at 25 and LF at 24, so 27 is
        // returned; lf >= start + 3 keeps a skipped leading CR LF from counting as the blank line.
        if (lf >= start + 3 && buffer[lf - 2] == '\n')
            return lf + 1;
    }
    return headIncomplete;
}

const char* reasonPhrase(int status) {
    // Codes without an entry get "Status", so the status line still has a phrase.
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 421:
        return "Misdirected Request";
    case 417:
        return "Expectation Failed";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 522:
        return "Origin Connection Time-out";
    case 530:
        return "Origin Unreachable";
    default:
        return "Status";
    }
}

QByteArray httpResponse(int status, const QByteArray& body, const QList<HttpHeader>& headers,
                        const QByteArray& contentType) {
    // The status line always names HTTP/1.1, whatever version the request used.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const HttpHeader& h : headers)
        out += h.name + ": " + h.value + "\r\n";
    // These three headers are written after the caller's list, whatever that list holds.
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

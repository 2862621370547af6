#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

// One header line of an HTTP head: name and value as they stood on the wire (value trimmed).
struct HttpHeader {
    QByteArray name;
    QByteArray value;
};

// Value of the last header with this name (compared without regard to case), if any.
std::optional<QByteArray> findHeader(const QList<HttpHeader>& headers, const QByteArray& name);

// Whether `line` is a well-formed "name: value" line, by the rules below.
bool isFieldLine(QByteArrayView line);
// Whether `line` is a well-formed request line: "METHOD target HTTP/1.x", by the rules below.
bool isRequestLine(QByteArrayView line);

// How many headers of this name there are (compared without regard to case).
qsizetype countHeaders(const QList<HttpHeader>& headers, const QByteArray& name);

// A parsed HTTP/1.x request head. Header order and letter case are kept, so a head can be
// written out again with only the intended changes.
//
// The reader is strict wherever a message could be read two ways by two hops: every line ends
// in CR LF, the request line is exactly three parts, the target holds no control character or
// space, a field name is a token followed at once by its colon (no obs-fold, no whitespace
// before the colon), a field value holds no NUL, CR, LF or other control character but HTAB,
// and an HTTP/1.1 request names exactly one Host (at most one for HTTP/1.0).
struct HttpRequestHead {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    QList<HttpHeader> headers;

    // Parses the bytes before the blank line; nothing for a head the reader refuses, with
    // `why` saying in a few words what is wrong with it.
    static std::optional<HttpRequestHead> parse(QByteArrayView head, QByteArray& why);
    static std::optional<HttpRequestHead> parse(QByteArrayView head);

    // Value of the last header with this name (compared without regard to case), if any.
    std::optional<QByteArray> header(const QByteArray& name) const;
    void removeHeaders(const QByteArray& name);
};

// A parsed HTTP/1.x response head: the version, the status and the header lines, read by the
// same rules as a request's.
struct HttpResponseHead {
    QByteArray version;
    int status = 0;
    QList<HttpHeader> headers;

    // Parses the bytes before the blank line; nothing for a malformed status line or header.
    static std::optional<HttpResponseHead> parse(QByteArrayView head);
    // Whether the server leaves the connection open for another request: HTTP/1.1 unless it
    // says "close", HTTP/1.0 only when it says "keep-alive".
    bool keepsConnection() const;
};

// What `headEnd` says while no end has been found.
inline constexpr qsizetype headIncomplete = -1;
// A line of the head ends in a bare LF: no hop may read it as the end of a line.
inline constexpr qsizetype headMalformed = -2;

// Position just after the first CR LF CR LF in `buffer`, `headIncomplete` while the head is
// incomplete, or `headMalformed` as soon as a line ends without its CR. A caller that appends
// to the buffer passes where its last search ended in `searchFrom`, so that a head arriving a
// byte at a time is not searched again from its start every time.
qsizetype headEnd(QByteArrayView buffer, qsizetype searchFrom = 0);

const char* reasonPhrase(int status);

// A complete answer that closes the connection after it: status line, the given headers,
// Content-Type, Content-Length and "Connection: close", then the body.
QByteArray httpResponse(int status, const QByteArray& body, const QList<HttpHeader>& headers = {},
                        const QByteArray& contentType = "text/plain; charset=utf-8");

/*
 * Converts header lists between HTTP/1.1 and HTTP/2: towards HTTP/2, names are lower-cased and a
 * fixed set of connection-level fields is dropped, along with every name the Connection field
 * lists; towards HTTP/1.1, each field that is not a pseudo-header becomes one line.
 */
#include "tunnel-protocol/H2Headers.h"

#include <array>

namespace {

constexpr std::array<const char*, 8> connectionFields{
    "connection", "keep-alive", "proxy-connection", "transfer-encoding",
    "upgrade",    "host",       "http2-settings",   "te"};

} // namespace

QList<HttpHeader> H2Headers::fromHttp1(const QList<HttpHeader>& headers) {
    QList<QByteArray> dropped;
    for (const char* name : connectionFields)
        dropped.append(name);
    // E.g. "Connection: close, X-Trace" adds close and x-trace to the dropped names, so an X-Trace
    // field goes too.
    if (const auto named = findHeader(headers, "connection")) {
        for (const QByteArray& token : named->split(','))
            dropped.append(token.trimmed().toLower());
    }
    QList<HttpHeader> out;
    out.reserve(headers.size());
    for (const HttpHeader& h : headers) {
        const QByteArray name = h.name.toLower();
        if (!dropped.contains(name))
            out.append(HttpHeader{name, h.value});
    }
    return out;
}

QByteArray H2Headers::toHttp1Lines(const QList<HttpHeader>& headers) {
    QByteArray out;
    for (const HttpHeader& h : headers) {
        if (!h.name.startsWith(':'))
            out += h.name + ": " + h.value + "\r\n";
    }
    return out;
}

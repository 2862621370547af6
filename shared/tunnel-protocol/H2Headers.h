#pragma once

#include "net/HttpMessage.h"

// Moving header fields between HTTP/1.1 and HTTP/2 (RFC 9113 8.2): names in lower case, and the
// fields that only describe one HTTP/1.1 connection left behind.
namespace H2Headers {
// The fields of an HTTP/1.1 head as HTTP/2 fields, without Host and the connection's own fields
// (Connection and those it names, Keep-Alive, Transfer-Encoding, Upgrade, ...).
QList<HttpHeader> fromHttp1(const QList<HttpHeader>& headers);
// "name: value\r\n" for every field that is not a pseudo-header.
QByteArray toHttp1Lines(const QList<HttpHeader>& headers);
} // namespace H2Headers

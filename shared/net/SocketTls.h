#pragma once

#include <QSslConfiguration>
#include <QString>
#include <memory>
#include <variant>

struct ssl_ctx_st;
struct ssl_st;

// OpenSSL's context and session for the tunnel's connection, freed by their own functions.
struct TlsContextFree {
    void operator()(ssl_ctx_st* context) const;
};
struct TlsSessionFree {
    void operator()(ssl_st* session) const;
};
using TlsContext = std::shared_ptr<ssl_ctx_st>;
using TlsSession = std::unique_ptr<ssl_st, TlsSessionFree>;

// The edge's side: TLS 1.2 or later with the configuration's certificate chain and key, or why
// they do not load.
std::variant<TlsContext, QString> serverTlsContext(const QSslConfiguration& configuration);
// The tunnel client's side: TLS 1.2 or later, the edge's certificate checked against the
// system's authorities (and those of SSL_CERT_FILE, which OpenSSL reads itself), and against
// `caFile` when one is given.
TlsContext clientTlsContext(const QString& caFile = {});

// For apps on loopback only, which serve HTTPS with certificates of their own making (dev servers'
// self-signed ones): TLS 1.2 or later, no certificate checked.
TlsContext uncheckedClientTlsContext();

// Lets the server's clients choose HTTP/2 over TLS (ALPN "h2"), then HTTP/1.1; a client that
// offers neither gets no protocol and speaks HTTP/1.1.
void offerHttp2(const TlsContext& context);

TlsSession serverTlsSession(const TlsContext& context);
// A session that asks for `hostName` and accepts only a certificate made out to it.
TlsSession clientTlsSession(const TlsContext& context, const QString& hostName);

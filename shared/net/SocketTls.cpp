#include "net/SocketTls.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

void TlsContextFree::operator()(ssl_ctx_st* context) const {
    SSL_CTX_free(context);
}

void TlsSessionFree::operator()(ssl_st* session) const {
    SSL_free(session);
}

namespace {

TlsContext newContext(const SSL_METHOD* method) {
    TlsContext context(SSL_CTX_new(method), TlsContextFree{});
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // The channel keeps unsent bytes in a queue that may move between tries, and takes a
    // partial write as progress rather than holding the whole buffer back.
    SSL_CTX_set_mode(context.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // One system call takes in as many records as have arrived, not two per record (header,
    // then body). The channel's readers read until nothing is left, so no record waits inside.
    SSL_CTX_set_read_ahead(context.get(), 1);
    // A peer that closes without TLS's goodbye has closed all the same (browsers do); and no
    // renegotiation, which would make a write wait for a read.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    return context;
}

QString lastError(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return code == 0 ? QString::fromLatin1(what)
                     : QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                    QLatin1String(ERR_reason_error_string(code)));
}

} // namespace

std::variant<TlsContext, QString> serverTlsContext(const QSslConfiguration& configuration) {
    TlsContext context = newContext(TLS_server_method());
    // An idle connection gives its record buffers back: the edge holds thousands of them.
    SSL_CTX_set_mode(context.get(), SSL_MODE_RELEASE_BUFFERS);
    const QList<QSslCertificate> chain = configuration.localCertificateChain();
    for (qsizetype i = 0; i < chain.size(); ++i) {
        const QByteArray pem = chain[i].toPem();
        BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        const bool taken =
            certificate != nullptr &&
            (i == 0 ? SSL_CTX_use_certificate(context.get(), certificate)
                    : SSL_CTX_ctrl(context.get(), SSL_CTRL_CHAIN_CERT, 1, certificate)) == 1;
        X509_free(certificate);
        if (!taken)
            return lastError("the certificate does not load");
    }
    const QByteArray keyPem = configuration.privateKey().toPem();
    BIO* bio = BIO_new_mem_buf(keyPem.constData(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    const bool keyTaken = key != nullptr && SSL_CTX_use_PrivateKey(context.get(), key) == 1 &&
                          SSL_CTX_check_private_key(context.get()) == 1;
    EVP_PKEY_free(key);
    if (!keyTaken)
        return lastError("the private key does not load or does not match the certificate");
    return context;
}

TlsContext clientTlsContext(const QString& caFile) {
    TlsContext context = newContext(TLS_client_method());
    SSL_CTX_set_default_verify_paths(context.get());
    if (!caFile.isEmpty())
        SSL_CTX_load_verify_locations(context.get(), caFile.toLocal8Bit().constData(), nullptr);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    ERR_clear_error();
    return context;
}

TlsContext uncheckedClientTlsContext() {
    TlsContext context = newContext(TLS_client_method());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    return context;
}

namespace {

// The protocols the server speaks, most preferred first, in ALPN's wire format.
constexpr unsigned char serverProtocols[] = "\x02h2\x08http/1.1";

int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                   const unsigned char* offered, unsigned int offeredLength, void*) {
    unsigned char* chosen = nullptr;
    const int found = SSL_select_next_proto(&chosen, outLength, serverProtocols,
                                            sizeof serverProtocols - 1, offered, offeredLength);
    if (found != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

} // namespace

void offerHttp2(const TlsContext& context) {
    SSL_CTX_set_alpn_select_cb(context.get(), selectProtocol, nullptr);
}

TlsSession serverTlsSession(const TlsContext& context) {
    TlsSession session(SSL_new(context.get()));
    SSL_set_accept_state(session.get());
    return session;
}

TlsSession clientTlsSession(const TlsContext& context, const QString& hostName) {
    TlsSession session(SSL_new(context.get()));
    const QByteArray name = hostName.toUtf8();
    if (QHostAddress(hostName).isNull()) {
        // The macro for this casts in C's way.
        SSL_ctrl(session.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(name.constData()));
        SSL_set1_host(session.get(), name.constData());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session.get()), name.constData());
    }
    SSL_set_connect_state(session.get());
    return session;
}

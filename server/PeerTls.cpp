/*
 * Builds OpenSSL contexts for connections between nodes: one for the accepting side and one for
 * the dialling side, from the same three files. Both require TLS 1.3 and present the node's
 * certificate chain. Both check the peer only against the given authority file and fail the
 * handshake when the peer sends no certificate. A file that fails to load yields a message instead
 * of a context, with OpenSSL's reason added when its error queue holds one.
 */
#include "server/PeerTls.h"

#include <QFile>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

std::variant<TlsContext, QString> peerContext(const SSL_METHOD* method, const PeerTlsFiles& files) {
    TlsContext context(SSL_CTX_new(method), TlsContextFree{});
    SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    // As SocketChannel wants it: partial writes from a queue that may move, records read ahead.
    SSL_CTX_set_mode(context.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_read_ahead(context.get(), 1);
    // Paths are converted with `QFile::encodeName`, so they reach OpenSSL in the file system's
    // encoding.
    const QByteArray certificate = QFile::encodeName(files.certificate);
    const QByteArray key = QFile::encodeName(files.key);
    const QByteArray authority = QFile::encodeName(files.authority);
    const char* failed = nullptr;
    if (SSL_CTX_use_certificate_chain_file(context.get(), certificate.constData()) != 1)
        failed = "the nodes' certificate does not load";
    else if (SSL_CTX_use_PrivateKey_file(context.get(), key.constData(), SSL_FILETYPE_PEM) != 1 ||
             SSL_CTX_check_private_key(context.get()) != 1)
        failed = "the nodes' key does not load or does not match the certificate";
    else if (SSL_CTX_load_verify_locations(context.get(), authority.constData(), nullptr) != 1)
        failed = "the nodes' authority does not load";
    if (failed) {
        // The oldest queued error gives the reason. Clearing the queue keeps it from being blamed
        // for a later failure.
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        return code == 0 ? QString::fromLatin1(failed)
                         : QStringLiteral("%1: %2").arg(
                               QLatin1String(failed), QLatin1String(ERR_reason_error_string(code)));
    }
    // With a null callback, OpenSSL's own chain check alone decides whether a peer is accepted.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return context;
}

} // namespace

std::variant<TlsContext, QString> peerServerContext(const PeerTlsFiles& files) {
    return peerContext(TLS_server_method(), files);
}

std::variant<TlsContext, QString> peerClientContext(const PeerTlsFiles& files) {
    return peerContext(TLS_client_method(), files);
}

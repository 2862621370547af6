#include "router/AppTls.h"

#include <QString>
#include <limits>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace AppTls {
namespace {

Step stepOf(ssl_st* session, int result) {
    switch (SSL_get_error(session, result)) {
    case SSL_ERROR_WANT_READ:
        return Step::wantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::wantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Step::closed;
    default:
        // The queue is the thread's: a failure left in it would be read as the next one's cause.
        ERR_clear_error();
        return Step::failed;
    }
}

int clamped(qsizetype size) {
    return static_cast<int>(std::min<qsizetype>(size, std::numeric_limits<int>::max()));
}

} // namespace

Client::Client() : context_(uncheckedClientTlsContext()) {
    // The sessions are kept here by port, not in OpenSSL's cache by name: every app is
    // "localhost".
    SSL_CTX_set_session_cache_mode(context_.get(),
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context_.get(), &Client::keep);
}

Client::~Client() {
    for (const auto& [port, resumable] : resumable_)
        SSL_SESSION_free(resumable);
}

TlsSession Client::session(int fd, quint16 port) {
    TlsSession tls = clientTlsSession(context_, QString::fromLatin1(appHostName));
    SSL_set_fd(tls.get(), fd);
    // The port's entry, where its next resumable session goes; a map's entries stay in place.
    ssl_session_st*& resumable = resumable_[port];
    SSL_set_app_data(tls.get(), &resumable);
    if (resumable)
        SSL_set_session(tls.get(), resumable);
    return tls;
}

// OpenSSL hands over each session the app makes resumable (with TLS 1.3, when its ticket
// arrives). A copy is kept: the connection's own one is marked spent when the connection is freed
// without TLS's goodbye, which the router never waits for.
int Client::keep(ssl_st* tls, ssl_session_st* resumable) {
    auto* kept = static_cast<ssl_session_st**>(SSL_get_app_data(tls));
    ssl_session_st* copy = SSL_SESSION_dup(resumable);
    if (!copy)
        return 0;
    SSL_SESSION_free(*kept);
    *kept = copy;
    return 0;
}

Step handshake(ssl_st* session) {
    const int result = SSL_do_handshake(session);
    return result == 1 ? Step::done : stepOf(session, result);
}

Result read(ssl_st* session, char* into, qsizetype capacity) {
    const int result = SSL_read(session, into, clamped(capacity));
    if (result > 0)
        return {Step::done, result};
    return {stepOf(session, result)};
}

Result write(ssl_st* session, const char* bytes, qsizetype size) {
    const int result = SSL_write(session, bytes, clamped(size));
    if (result > 0)
        return {Step::done, result};
    return {stepOf(session, result)};
}

} // namespace AppTls

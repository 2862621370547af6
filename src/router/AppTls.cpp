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

TlsSession session(const TlsContext& context, int fd) {
    TlsSession tls = clientTlsSession(context, QString::fromLatin1(appHostName));
    SSL_set_fd(tls.get(), fd);
    return tls;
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

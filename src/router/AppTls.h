#pragma once

#include "net/SocketTls.h"

#include <QtGlobal>

// TLS on the router's own sockets to an app that serves HTTPS on loopback: OpenSSL reads and
// writes the non-blocking descriptor itself, and says what it waits for when it cannot go on.
namespace AppTls {

// The name the app is asked for (SNI), the same as the Host the router sends it.
inline constexpr char appHostName[] = "localhost";

enum class Step { done, wantRead, wantWrite, closed, failed };
struct Result {
    Step step = Step::failed;
    qsizetype size = 0;
};

// A client session on `fd`, not yet shaken hands.
TlsSession session(const TlsContext& context, int fd);
Step handshake(ssl_st* session);
// At most `capacity` bytes of the app's data; `closed` once the app has ended its side.
Result read(ssl_st* session, char* into, qsizetype capacity);
// Hands some of `bytes` to TLS; `size` says how many were taken.
Result write(ssl_st* session, const char* bytes, qsizetype size);

} // namespace AppTls

#pragma once

#include "net/SocketTls.h"

#include <QtGlobal>
#include <unordered_map>

struct ssl_session_st;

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

// The router's TLS client for its apps. It keeps the last session each app port gave, so the
// next connection to that app resumes it instead of making a new one: the router opens a
// connection per request, and a full handshake costs both sides several times the request.
class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A session on `fd` to the app on `port`, not yet shaken hands.
    TlsSession session(int fd, quint16 port);

private:
    static int keep(ssl_st* tls, ssl_session_st* resumable);

    TlsContext context_;
    std::unordered_map<quint16, ssl_session_st*> resumable_;
};

Step handshake(ssl_st* session);
// At most `capacity` bytes of the app's data; `closed` once the app has ended its side.
Result read(ssl_st* session, char* into, qsizetype capacity);
// Hands some of `bytes` to TLS; `size` says how many were taken.
Result write(ssl_st* session, const char* bytes, qsizetype size);

} // namespace AppTls

/*
 * Wraps a non-blocking socket descriptor, with an optional OpenSSL session, driven by two
 * QSocketNotifiers. A channel moves from connecting (only after connectTo) through handshaking
 * (only with TLS) to open, and ends once. Writes go straight to the socket while nothing is
 * queued; otherwise they wait in pending_, which write readiness flushes before drained is
 * emitted. finish closes in order: flush, shut down writes, then wait for the peer's end until a
 * timer gives up. end closes the descriptor and reports ended later from the event loop.
 */
#include "net/SocketChannel.h"

#include <QMetaObject>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

void prepare(int descriptor) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    // Frames are small and each is sent once ready: one must not wait for the peer to
    // acknowledge the one before (Nagle's algorithm against delayed acknowledgements).
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

SocketChannel::SocketChannel(int descriptor, TlsSession tls, State state, QObject* parent)
    : QObject(parent), descriptor_(descriptor), tls_(std::move(tls)), state_(state),
      reader_(QSocketNotifier::Read), writer_(QSocketNotifier::Write) {
    // A failed socket() leaves the notifiers unset; connectTo then ends the channel with the
    // error.
    if (descriptor < 0)
        return;
    reader_.setSocket(descriptor);
    writer_.setSocket(descriptor);
    // A non-blocking connect shows its completion as write readiness, so only the writer listens
    // while connecting.
    writer_.setEnabled(state == State::connecting);
    reader_.setEnabled(state != State::connecting);
    connect(&reader_, &QSocketNotifier::activated, this, &SocketChannel::onReadReady);
    connect(&writer_, &QSocketNotifier::activated, this, &SocketChannel::onWriteReady);
    if (tls_)
        SSL_set_fd(tls_.get(), descriptor);
}

SocketChannel* SocketChannel::connectTo(const QHostAddress& address, quint16 port, TlsSession tls,
                                        QObject* parent, const QHostAddress& source) {
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int descriptor = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    auto* channel = new SocketChannel(descriptor, std::move(tls), State::connecting, parent);
    if (descriptor < 0) {
        channel->end(systemError(errno));
        return channel;
    }
    prepare(descriptor);
    // Ports go through htons, and the IPv4 address from its host-order integer through htonl.
    const auto addressOf = [v6](const QHostAddress& host, quint16 hostPort) {
        sockaddr_storage storage{};
        if (v6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(hostPort);
            const Q_IPV6ADDR bytes = host.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(hostPort);
            in4->sin_addr.s_addr = htonl(host.toIPv4Address());
        }
        return storage;
    };
    const socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // Binding with port 0 fixes only the source address and lets the kernel choose the port.
    if (!source.isNull()) {
        const sockaddr_storage from = addressOf(source, 0);
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&from), length) != 0) {
            channel->end(systemError(errno));
            return channel;
        }
    }
    const sockaddr_storage to = addressOf(address, port);
    // EINPROGRESS is the usual answer of a non-blocking connect; its outcome is read in
    // finishConnecting once the socket is writable.
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&to), length) != 0 &&
        errno != EINPROGRESS)
        channel->end(systemError(errno));
    return channel;
}

SocketChannel* SocketChannel::accepted(int descriptor, TlsSession tls, QObject* parent) {
    prepare(descriptor);
    // A server's handshake starts with the client's hello: the first readiness runs it.
    const State state = tls != nullptr ? State::handshaking : State::open;
    return new SocketChannel(descriptor, std::move(tls), state, parent);
}

SocketChannel::~SocketChannel() {
    // The notifiers are turned off before the descriptor they watch is closed.
    reader_.setEnabled(false);
    writer_.setEnabled(false);
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

// Returns 0 both for "nothing now" and for an end; the two are told apart by the ended signal.
qint64 SocketChannel::read(char* into, qint64 capacity) {
    if (state_ != State::open)
        return 0;
    if (!tls_) {
        const ssize_t got = ::recv(descriptor_, into, static_cast<size_t>(capacity), 0);
        if (got > 0)
            return got;
        if (got == 0)
            end(QStringLiteral("the connection closed"));
        else if (errno != EAGAIN && errno != EINTR)
            end(systemError(errno));
        return 0;
    }
    // The error queue is cleared first, so SSL_get_error judges only this call.
    ERR_clear_error();
    size_t got = 0;
    const int result = SSL_read_ex(tls_.get(), into, static_cast<size_t>(capacity), &got);
    if (result == 1)
        return static_cast<qint64>(got);
    const int code = SSL_get_error(tls_.get(), result);
    // TLS must write before it can read; once the writer fires, readWaitsForWrite_ makes
    // onWriteReady emit readable again so the owner retries.
    if (code == SSL_ERROR_WANT_WRITE) {
        readWaitsForWrite_ = true;
        writer_.setEnabled(true);
    } else if (code == SSL_ERROR_ZERO_RETURN) {
        end(QStringLiteral("the connection closed"));
    } else if (code != SSL_ERROR_WANT_READ) {
        end(tlsFailure(code));
    }
    return 0;
}

void SocketChannel::write(QByteArrayView bytes) {
    if (state_ != State::open || finishing_ || bytes.isEmpty())
        return;
    qint64 sent = 0;
    // Bytes go straight out only when nothing is queued, so order is kept; of 10 bytes with 4
    // sent, the last 6 are queued.
    if (backlog() == 0) {
        sent = send(bytes);
        // -1 means the channel has ended, so nothing is queued.
        if (sent < 0)
            return;
    }
    if (sent < bytes.size()) {
        pending_.append(bytes.sliced(sent));
        writer_.setEnabled(true);
    }
}

// Returns the bytes taken, 0 when the socket cannot take more now, and -1 after ending the
// channel; MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
qint64 SocketChannel::send(QByteArrayView bytes) {
    if (!tls_) {
        const ssize_t sent =
            ::send(descriptor_, bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent >= 0)
            return sent;
        if (errno == EAGAIN || errno == EINTR)
            return 0;
        end(systemError(errno));
        return -1;
    }
    ERR_clear_error();
    size_t sent = 0;
    const int result =
        SSL_write_ex(tls_.get(), bytes.data(), static_cast<size_t>(bytes.size()), &sent);
    if (result == 1)
        return static_cast<qint64>(sent);
    const int code = SSL_get_error(tls_.get(), result);
    // Either want means "try again later", which the next write readiness does with the queued
    // bytes.
    if (code == SSL_ERROR_WANT_WRITE || code == SSL_ERROR_WANT_READ)
        return 0;
    end(tlsFailure(code));
    return -1;
}

// false only when a send ended the channel; true when the queue has emptied or the socket is full.
// pendingOffset_ moves forward so partial sends never shift the buffer.
bool SocketChannel::sendPending() {
    while (backlog() > 0) {
        const qint64 sent = send(QByteArrayView(pending_).sliced(pendingOffset_));
        if (sent < 0)
            return false;
        if (sent == 0)
            return true;
        pendingOffset_ += sent;
    }
    pending_.clear();
    pendingOffset_ = 0;
    return true;
}

void SocketChannel::finish() {
    if (state_ == State::ended || finishing_)
        return;
    finishing_ = true;
    // Before the channel is open there is nothing to flush, so it ends at once.
    if (state_ != State::open) {
        abort(QStringLiteral("the connection closed"));
        return;
    }
    // The timer is a child of the channel, so it goes with it; its timeout ends a peer that never
    // closes.
    auto* limit = new QTimer(this);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this,
            [this] { abort(QStringLiteral("the peer did not close its end")); });
    limit->start(finishTimeoutMs);
    // With bytes still queued, onWriteReady shuts down writes once the queue has emptied.
    if (backlog() == 0)
        shutDownWrites();
}

void SocketChannel::shutDownWrites() {
    writesShut_ = true;
    // The peer's end is what is waited for now, whether the owner was reading or not.
    reader_.setEnabled(true);
    if (tls_) {
        ERR_clear_error();
        // SSL_shutdown sends the TLS close alert before the TCP FIN from shutdown; reading goes on
        // until the peer's end, which read turns into end.
        SSL_shutdown(tls_.get());
    }
    ::shutdown(descriptor_, SHUT_WR);
}

void SocketChannel::abort(const QString& why) {
    end(why);
}

void SocketChannel::onReadReady() {
    if (state_ == State::handshaking) {
        handshake();
        return;
    }
    if (!writesShut_) {
        Q_EMIT readable();
        return;
    }
    // Our side is over: what the peer still sends is read only to see its end.
    char sink[4096];
    // read returns 0 when nothing is left, at the peer's end or on an error, so the loop always
    // stops.
    while (read(sink, sizeof sink) > 0) {
    }
}

void SocketChannel::onWriteReady() {
    switch (state_) {
    case State::connecting:
        finishConnecting();
        return;
    case State::handshaking:
        handshake();
        return;
    case State::ended:
        return;
    case State::open:
        break;
    }
    // Drained and the other signals come only once the queue is empty.
    if (!sendPending() || backlog() > 0)
        return;
    writer_.setEnabled(false);
    if (std::exchange(readWaitsForWrite_, false))
        Q_EMIT readable();
    if (!finishing_)
        Q_EMIT drained();
    else if (!writesShut_ && state_ == State::open)
        shutDownWrites();
}

void SocketChannel::finishConnecting() {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(descriptor_, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        end(systemError(error));
        return;
    }
    // A TLS handshake needs reads, so the reader is on for TLS whatever the owner asked.
    reader_.setEnabled(tls_ != nullptr || reading_);
    if (tls_) {
        state_ = State::handshaking;
        handshake();
        return;
    }
    writer_.setEnabled(false);
    state_ = State::open;
    Q_EMIT established();
}

void SocketChannel::handshake() {
    if (state_ != State::handshaking)
        return;
    ERR_clear_error();
    const int result = SSL_do_handshake(tls_.get());
    if (result == 1) {
        writer_.setEnabled(false);
        reader_.setEnabled(reading_);
        state_ = State::open;
        Q_EMIT established();
        // Data that came with the handshake's last flight waits in the TLS layer, where the
        // socket's readiness does not show it.
        if (state_ == State::open && reading_ && SSL_has_pending(tls_.get()) == 1)
            Q_EMIT readable();
        return;
    }
    const int code = SSL_get_error(tls_.get(), result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
        writer_.setEnabled(code == SSL_ERROR_WANT_WRITE);
    else
        end(tlsFailure(code));
}

QString SocketChannel::tlsFailure(int code) const {
    // A refused certificate is reported first, then the OpenSSL error queue, then errno for a
    // system-call failure; anything else counts as a plain close.
    if (const long verdict = SSL_get_verify_result(tls_.get()); verdict != X509_V_OK)
        return QStringLiteral("the certificate was refused: %1")
            .arg(QLatin1String(X509_verify_cert_error_string(verdict)));
    if (const unsigned long error = ERR_get_error(); error != 0) {
        ERR_clear_error();
        return QStringLiteral("TLS error: %1").arg(QLatin1String(ERR_reason_error_string(error)));
    }
    if (code == SSL_ERROR_SYSCALL && errno != 0)
        return systemError(errno);
    return QStringLiteral("the connection closed");
}

QHostAddress SocketChannel::peerAddress() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // An ended channel, or one whose peer is gone, gives a null address.
    if (descriptor_ < 0 ||
        ::getpeername(descriptor_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&storage));
}

QByteArray SocketChannel::negotiatedProtocol() const {
    if (!tls_)
        return {};
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(tls_.get(), &protocol, &length);
    // With no ALPN agreed the length is 0 and the result empty.
    return QByteArray(reinterpret_cast<const char*>(protocol), static_cast<qsizetype>(length));
}

bool SocketChannel::isQuiet() const {
    if (state_ != State::open || finishing_ || (tls_ && SSL_has_pending(tls_.get()) == 1))
        return false;
    char byte = 0;
    // True only when the peek finds neither a byte nor the peer's end (recv returning 0), and TLS
    // holds nothing buffered.
    const ssize_t got = ::recv(descriptor_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && errno == EAGAIN;
}

void SocketChannel::setReading(bool on) {
    // Kept so the right reader setting is applied when the channel opens; after writes are shut
    // down the reader stays on to see the peer's end.
    reading_ = on;
    if (state_ == State::open && !writesShut_)
        reader_.setEnabled(on);
}

void SocketChannel::end(const QString& why) {
    if (state_ == State::ended)
        return;
    // Later calls return above, and the descriptor becomes -1, so neither this nor the destructor
    // closes it twice.
    state_ = State::ended;
    reader_.setEnabled(false);
    writer_.setEnabled(false);
    if (descriptor_ >= 0)
        ::close(std::exchange(descriptor_, -1));
    pending_.clear();
    pendingOffset_ = 0;
    // Reported from the loop: the call that found the end may be deep in the owner's handling.
    QMetaObject::invokeMethod(
        this, [this, why] { Q_EMIT ended(why); }, Qt::QueuedConnection);
}

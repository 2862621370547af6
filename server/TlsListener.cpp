/*
 * Accepts TCP connections and hands each descriptor to a HelloPeek. The HelloPeek peeks at the
 * first TLS record to learn the requested server name, then emits helloRead through the listener.
 * The owner then secures the descriptor with secureWithQt, which uses the Qt configuration, or
 * with secureChannel, which uses the TLS context; setConfiguration replaces both together, and
 * only when the new one loads. A HelloPeek owns its descriptor until it hands it over, and one
 * that gives up closes the descriptor in its destructor.
 */
#include "server/TlsListener.h"

#include "server/ClientHello.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A ClientHello split over several segments is rare; until the rest arrives the listener looks
// again at this interval instead of spinning on a socket that stays readable.
constexpr int helloRetryMs = 10;

// Waits for the first TLS record without taking it from the socket, then reports the name.
class HelloPeek : public QObject {
public:
    using Done = std::function<void(qintptr descriptor, const QString& serverName, int msLeft)>;

    // The deadline and the expiry timer start together, so msLeft later reports what remains of
    // the same handshakeTimeoutMs.
    HelloPeek(qintptr descriptor, Done done, QObject* parent)
        : QObject(parent), descriptor_(descriptor), done_(std::move(done)),
          deadline_(TlsListener::handshakeTimeoutMs), notifier_(descriptor, QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, &HelloPeek::look);
        retry_.setSingleShot(true);
        connect(&retry_, &QTimer::timeout, this, [this] { notifier_.setEnabled(true); });
        expiry_.setSingleShot(true);
        connect(&expiry_, &QTimer::timeout, this, [this] { giveUp(); });
        expiry_.start(TlsListener::handshakeTimeoutMs);
    }
    // After a handover the descriptor belongs to whichever TLS layer the owner chose, so only a
    // descriptor that was never handed over is closed here.
    ~HelloPeek() override {
        if (!handedOver_)
            ::close(static_cast<int>(descriptor_));
    }

private:
    void look() {
        QByteArray buffer(TlsListener::maxHelloBytes, Qt::Uninitialized);
        // MSG_PEEK leaves the bytes in the socket, so the TLS layer still reads the whole
        // ClientHello itself.
        const ssize_t got = ::recv(static_cast<int>(descriptor_), buffer.data(),
                                   static_cast<size_t>(buffer.size()), MSG_PEEK | MSG_DONTWAIT);
        if (got <= 0) {
            // A return of 0 means the peer closed. EAGAIN and EINTR only mean waiting for the next
            // notification.
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                giveUp();
            return;
        }
        const ClientHelloScan scan = scanClientHello(QByteArrayView(buffer.constData(), got));
        // An incomplete scan waits 10 ms with the notifier off. A full buffer, or any other
        // status, hands the descriptor on with whatever name the scan found.
        if (scan.status == ClientHelloScan::Status::incomplete && got < buffer.size()) {
            notifier_.setEnabled(false);
            retry_.start(helloRetryMs);
            return;
        }
        // The TLS layer reads this descriptor from now on: no second notifier may watch it.
        notifier_.setEnabled(false);
        handedOver_ = true;
        // Example: a hello that is read 300 ms after accept leaves 9700 ms for the handshake.
        const auto msLeft = static_cast<int>(deadline_.remainingTime());
        done_(descriptor_, scan.serverName, msLeft);
        deleteLater();
    }
    // deleteLater runs the destructor, which closes the descriptor because it was never handed
    // over.
    void giveUp() {
        notifier_.setEnabled(false);
        deleteLater();
    }

    qintptr descriptor_;
    Done done_;
    QDeadlineTimer deadline_;
    QSocketNotifier notifier_;
    QTimer retry_;
    QTimer expiry_;
    bool handedOver_ = false;
};

} // namespace

TlsListener::TlsListener(const QSslConfiguration& configuration, QObject* parent)
    : QTcpServer(parent) {
    setConfiguration(configuration);
}

void TlsListener::setConfiguration(const QSslConfiguration& configuration) {
    auto context = serverTlsContext(configuration);
    // If the context fails to load, problem_ records why, and the previous configuration and
    // context stay in use.
    if (const auto* problem = std::get_if<QString>(&context)) {
        problem_ = *problem;
        return;
    }
    problem_.clear();
    configuration_ = configuration;
    context_ = std::get<TlsContext>(context);
    // The edge's visitors may speak HTTP/2; the API's Qt sockets keep their own configuration.
    offerHttp2(context_);
}

void TlsListener::closeAfterQueued() {
    // accept4 returns a negative value once the queue is empty (the socket is non-blocking), which
    // ends the loop. Each connection taken here goes through the same HelloPeek path.
    while (isListening()) {
        const int descriptor = ::accept4(static_cast<int>(socketDescriptor()), nullptr, nullptr,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0)
            break;
        incomingConnection(descriptor);
    }
    close();
}

void TlsListener::incomingConnection(qintptr descriptor) {
    new HelloPeek(
        descriptor,
        [this](qintptr d, const QString& name, int msLeft) { Q_EMIT helloRead(d, name, msLeft); },
        this);
}

SocketChannel* TlsListener::secureChannel(qintptr descriptor, QObject* parent) {
    // serverTlsSession(context_) uses the context as it is at this call, so a later
    // setConfiguration does not change this channel.
    return SocketChannel::accepted(static_cast<int>(descriptor), serverTlsSession(context_),
                                   parent);
}

void TlsListener::secureWithQt(qintptr descriptor, const QString& serverName, int msLeft) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        socket->deleteLater();
        return;
    }
    socket->setSslConfiguration(configuration_);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    auto* handshake = new QTimer(socket);
    handshake->setSingleShot(true);
    connect(handshake, &QTimer::timeout, socket, &QSslSocket::abort);
    // msLeft can reach 0 when the peek used up the whole deadline; std::max keeps the timer at
    // least 1 ms, so the handshake is aborted almost at once rather than never.
    handshake->start(std::max(msLeft, 1));
    connect(socket, &QSslSocket::sslErrors, socket, &QSslSocket::abort);
    connect(socket, &QSslSocket::encrypted, this, [this, socket, handshake, serverName] {
        // The timer is deleted on success, so it cannot abort a socket that has already finished
        // its handshake.
        delete handshake;
        Q_EMIT secured(socket, serverName);
    });
    socket->startServerEncryption();
}

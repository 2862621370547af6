#include "tunnel-client/EdgeConnection.h"

#include "net/Log.h"
#include "tunnel-client/OriginExchange.h"
#include "tunnel-protocol/GreetingLine.h"
#include "tunnel-protocol/TunnelWire.h"

#include <QRandomGenerator>

EdgeConnection::EdgeConnection(const TunnelConfig& config, QObject* parent)
    : QObject(parent), config_(config), tls_(config.edgeTls ? clientTlsContext() : TlsContext{}) {
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &EdgeConnection::connectNow);
    silence_.setSingleShot(true);
    connect(&silence_, &QTimer::timeout, this, [this] {
        const SocketChannel* const channel = channel_;
        lost(channel != nullptr && channel->state() == SocketChannel::State::open
                 ? QStringLiteral("the edge fell silent")
                 : QStringLiteral("connecting timed out"));
    });
}

void EdgeConnection::start() {
    connectNow();
}

void EdgeConnection::connectNow() {
    greeted_ = false;
    greeting_.clear();
    silence_.start(connectTimeoutMs);
    const int attempt = ++attempt_;
    QHostInfo::lookupHost(config_.edgeHost, this, [this, attempt](const QHostInfo& host) {
        if (attempt == attempt_ && !retry_.isActive())
            dial(host);
    });
}

void EdgeConnection::dial(const QHostInfo& host) {
    if (host.error() != QHostInfo::NoError || host.addresses().isEmpty()) {
        lost(host.errorString());
        return;
    }
    SocketChannel* const channel = SocketChannel::connectTo(
        host.addresses().constFirst(), config_.edgePort,
        tls_ ? clientTlsSession(tls_, config_.edgeHost) : TlsSession{}, this);
    channel_ = channel;
    // The secret goes out only once the connection is what the configuration asks for.
    connect(channel, &SocketChannel::established, this, [this, channel] {
        silence_.start(TunnelWire::silenceLimitMs);
        channel->write(QByteArray(TunnelWire::hello) + ' ' + config_.tunnelId.toUtf8() + ' ' +
                       config_.secret.toUtf8() + '\n');
    });
    connect(channel, &SocketChannel::readable, this, &EdgeConnection::onReadable);
    connect(channel, &SocketChannel::ended, this, &EdgeConnection::lost);
}

void EdgeConnection::onReadable() {
    silence_.start(TunnelWire::silenceLimitMs);
    SocketChannel* const channel = channel_;
    if (greeted_ || channel == nullptr)
        return;
    switch (readGreetingLine(*channel, greeting_)) {
    case GreetingLine::waiting:
        return;
    case GreetingLine::overlong:
        lost(QStringLiteral("the edge sent an overlong line"));
        return;
    case GreetingLine::complete:
        onGreeting(takeGreetingLine(greeting_));
        return;
    }
}

void EdgeConnection::onGreeting(const QByteArray& line) {
    const QList<QByteArray> words = line.split(' ');
    if (words[0] != TunnelWire::ok) {
        lost(words[0] == TunnelWire::denied
                 ? QStringLiteral("the edge refused the tunnel: %1")
                       .arg(QString::fromUtf8(line.mid(qsizetype(sizeof TunnelWire::denied))))
                 : QStringLiteral("the edge answered the greeting with garbage"));
        return;
    }
    greeted_ = true;
    ready_ = true;
    backoffMs_ = firstBackoffMs;
    session_ = std::make_unique<H2Session>(channel_, H2Session::Role::server,
                                           std::exchange(greeting_, {}));
    connect(session_.get(), &H2Session::requestReceived, this,
            [this](H2Stream* stream, const QList<HttpHeader>& request, bool endStream) {
                new OriginExchange(config_, pool_, *session_, stream, request, endStream,
                                   session_.get());
            });
    connect(session_.get(), &H2Session::lost, this, [this](const QString& why) { lost(why); });
    logLine("tunnel", QStringLiteral("connected tunnel %1 to the edge at %2:%3")
                          .arg(config_.tunnelId, config_.edgeHost)
                          .arg(config_.edgePort));
}

void EdgeConnection::lost(const QString& why) {
    if (retry_.isActive())
        return;
    silence_.stop();
    if (ready_)
        logLine("tunnel", QStringLiteral("lost the edge connection: %1").arg(why));
    else
        logLine("tunnel", QStringLiteral("cannot connect to the edge at %1:%2: %3")
                              .arg(config_.edgeHost)
                              .arg(config_.edgePort)
                              .arg(why));
    ready_ = false;
    greeted_ = false;
    // The session, its exchanges and the channel may be what reported the loss: end them once
    // it returns.
    if (session_) {
        session_->disconnect(this);
        session_.release()->deleteLater();
    }
    if (SocketChannel* const channel = channel_) {
        channel->disconnect(this);
        channel->abort(why);
        channel->deleteLater();
        channel_.clear();
    }
    // Between half and all of the current back-off, at random: clients that lost the edge
    // together (an edge restart) do not all come back in the same instant.
    const int delayMs = backoffMs_ / 2 + QRandomGenerator::global()->bounded(backoffMs_ / 2 + 1);
    logLine("tunnel", QStringLiteral("retrying in %1 ms").arg(delayMs));
    retry_.start(delayMs);
    backoffMs_ = std::min(backoffMs_ * 2, maxBackoffMs);
}

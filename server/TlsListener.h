#pragma once

#include "net/SocketChannel.h"
#include "net/SocketTls.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

// A TLS listener that first learns the server name each visitor asked for: it peeks at the
// ClientHello (left in the socket for the TLS layer) before the handshake starts, and the owner
// picks the TLS layer by the name: Qt's socket for servers built on it, a SocketChannel for
// the edge's own visitors. A new configuration applies to the connections accepted after it;
// those already open keep theirs.
class TlsListener : public QTcpServer {
    Q_OBJECT
public:
    // Time for the ClientHello and the whole handshake: a visitor that stalls is dropped.
    static constexpr int handshakeTimeoutMs = 10000;
    // The largest first record TLS allows (16 KiB plus header and expansion).
    static constexpr qsizetype maxHelloBytes = 16384 + 2048 + 5;

    explicit TlsListener(const QSslConfiguration& configuration, QObject* parent = nullptr);
    void setConfiguration(const QSslConfiguration& configuration);
    // Why the configuration's certificate or key does not load into a channel's TLS layer.
    const QString& problem() const { return problem_; }

    // Stops listening without resetting the connections the system completed but the loop has
    // not taken yet: they are taken first.
    void closeAfterQueued();

    // The handshake through Qt's socket, for a connection `helloRead` reported.
    void secureWithQt(qintptr descriptor, const QString& serverName, int msLeft);
    // A channel whose handshake runs as soon as the visitor's hello is read again.
    SocketChannel* secureChannel(qintptr descriptor, QObject* parent);

Q_SIGNALS:
    // A connection's ClientHello has arrived; the owner secures it with one of the two above.
    // `msLeft`: what remains of the handshake's time.
    void helloRead(qintptr descriptor, const QString& serverName, int msLeft);
    // A handshake through Qt's socket finished; the socket is a child of the listener until
    // someone takes it.
    void secured(QSslSocket* socket, const QString& serverName);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration configuration_;
    TlsContext context_;
    QString problem_;
};

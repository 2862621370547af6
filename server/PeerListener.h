#pragma once

#include "net/SocketTls.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <memory>

class H2Session;
class H2Stream;
class SocketChannel;
class TunnelHub;
struct HttpHeader;

// The peer port (PeerWire.h): the other nodes' connections, over mutual TLS. Each is an HTTP/2
// session in which this node answers: the list of its tunnels as they come and go, and visitor
// requests the other node forwards for a tunnel this node holds.
class PeerListener : public QObject {
    Q_OBJECT
public:
    explicit PeerListener(TunnelHub& hub, QObject* parent = nullptr);
    ~PeerListener() override;
    bool listen(const QHostAddress& address, quint16 port, TlsContext tls);
    quint16 serverPort() const { return server_->serverPort(); }
    QString errorString() const { return server_->errorString(); }
    // Forwarded requests being carried now.
    int inFlight() const;
    // For a node that drains: the other nodes hear that it holds no tunnel any more, and send
    // it no more requests; those in flight finish.
    void withdraw();
    // Requests refused because this node does not hold their tunnel.
    quint64 refused() const { return refused_; }

private:
    void accept(int descriptor);
    void onRequest(H2Session* session, H2Stream* stream, QList<HttpHeader> request, bool endStream);
    void tell(char change, const QString& tunnelId);

    TunnelHub& hub_;
    std::unique_ptr<QTcpServer> server_;
    TlsContext tls_;
    QList<QPointer<H2Stream>> listeners_;
    quint64 refused_ = 0;
    bool withdrawn_ = false;
};

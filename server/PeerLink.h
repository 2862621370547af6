#pragma once

#include "net/SocketChannel.h"
#include "tunnel-protocol/H2Session.h"
#include "tunnel-protocol/NodeList.h"

#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <memory>

// This node's connection to another node (PeerWire.h): it follows the tunnels the other node
// holds and carries visitor requests for them. Lost or silent, it forgets those tunnels at once
// and dials again with growing back-off.
class PeerLink : public QObject {
    Q_OBJECT
public:
    static constexpr int firstBackoffMs = 100;
    static constexpr int maxBackoffMs = 2000;

    PeerLink(NodeEndpoint peer, TlsContext tls, QObject* parent = nullptr);
    ~PeerLink() override;
    void start();
    const QString& name() const { return peer_.node; }
    const NodeEndpoint& endpoint() const { return peer_; }
    bool isUp() const { return up_; }
    bool holds(const QString& tunnelId) const { return up_ && tunnels_.contains(tunnelId); }
    // A stream for a visitor's request on the tunnel `tunnelId` the other node holds; nothing
    // when the connection cannot take one.
    H2Stream* forward(const QString& tunnelId, QList<HttpHeader> request, bool hasBody);

private:
    void dial(const QHostInfo& host);
    void onEstablished();
    void onTunnelLines(QByteArrayView bytes);
    void lost(const QString& why);

    NodeEndpoint peer_;
    TlsContext tls_;
    QPointer<SocketChannel> channel_;
    std::unique_ptr<H2Session> session_;
    QPointer<H2Stream> tunnelList_;
    QByteArray partialLine_;
    QSet<QString> tunnels_;
    QTimer retry_;
    QTimer ping_;
    QTimer silence_;
    int backoffMs_ = firstBackoffMs;
    int attempt_ = 0;
    bool up_ = false;
};

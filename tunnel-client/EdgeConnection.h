#pragma once

#include "net/SocketChannel.h"
#include "tunnel-client/OriginPool.h"
#include "tunnel-client/TunnelConfig.h"
#include "tunnel-protocol/H2Session.h"

#include <QHostInfo>
#include <QObject>
#include <QTimer>

// One of the tunnel's connections to a node of the edge: greets with the tunnel's credentials,
// then serves the edge's HTTP/2 requests, each against the origin, and reconnects with growing,
// capped and jittered back-off whenever the node goes away, refuses the tunnel or falls silent.
// A node that stops sends GOAWAY: the connection dials again at once and leaves the old one to
// finish its streams. Over TLS when the credentials say so, checking the node's certificate and
// name (TLS 1.2 or later); in clear on loopback otherwise.
class EdgeConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int firstBackoffMs = 250;
    static constexpr int maxBackoffMs = 5000;
    static constexpr int connectTimeoutMs = 5000;

    EdgeConnection(const TunnelConfig& config, OriginPool& pool, NodeEndpoint endpoint,
                   QObject* parent = nullptr);
    void start();
    // Whether the node has accepted the tunnel on a live connection.
    bool isReady() const { return ready_; }
    // The node dialled; its name once its greeting said it.
    const NodeEndpoint& endpoint() const { return endpoint_; }
    // Attempts that failed since the last accepted greeting; a GOAWAY counts as many as the
    // owner needs to move the connection.
    int failures() const { return failures_; }
    // Drops the current connection, if any, and dials `endpoint` from now on.
    void moveTo(const NodeEndpoint& endpoint);

Q_SIGNALS:
    // The node accepted the tunnel, or sent a new list of nodes; `nodes` is every node's
    // endpoint as it knows them (empty for a service of one node).
    void greeted(const QList<NodeEndpoint>& nodes);
    // An attempt failed, the connection was lost or the node is stopping.
    void failed();

private:
    void connectNow();
    void dial(const QHostInfo& host);
    void onReadable();
    void onGreeting(const QByteArray& line);
    // The words after "OK" in a greeting or of a later list: this node's name, kept, and every
    // node.
    QList<NodeEndpoint> takeNodes(const QByteArray& words);
    void onGoAway();
    void lost(const QString& why);
    // Ends the current attempt or connection and its session, once their reports are done.
    void dropCurrent(const QString& why);

    TunnelConfig config_;
    OriginPool& pool_;
    NodeEndpoint endpoint_;
    // Set when the edge speaks TLS.
    TlsContext tls_;
    // The current attempt's channel; a lost one is deleted once its reports are done.
    QPointer<SocketChannel> channel_;
    // Counts attempts, so an answer to an earlier attempt's name lookup is ignored.
    int attempt_ = 0;
    QByteArray greeting_;
    // The HTTP/2 session once the edge has accepted the greeting.
    std::unique_ptr<H2Session> session_;
    QTimer retry_;
    QTimer silence_;
    int backoffMs_ = firstBackoffMs;
    int failures_ = 0;
    bool ready_ = false;
    bool greeted_ = false;
};

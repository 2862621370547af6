#pragma once

#include "server/PeerLink.h"
#include "server/PeerListener.h"
#include "server/SharedStateDatabase.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <memory>

class ServiceState;
class TunnelHub;

// This node among the others. Every `beatMs` it writes its row in the shared state and reads
// which nodes are alive (a row older than `liveWithinMs` is a node gone); it keeps a PeerLink to
// each other node, carries visitor requests for a tunnel it does not hold to a node that holds
// it, and tells tunnel clients every node in the greeting. While the database is down the nodes
// it knew stay as they were.
class ClusterNode : public QObject {
    Q_OBJECT
public:
    static constexpr int beatMs = 1000;
    static constexpr int liveWithinMs = 3000;
    // How long a starting node waits for the other nodes' tunnel lists before it serves.
    static constexpr int settleLimitMs = 3000;

    ClusterNode(NodeRow self, ServiceState& state, TunnelHub& hub, QObject* parent = nullptr);
    // Opens the peer port and starts beating; the reason when either TLS context or the port
    // cannot be had.
    std::optional<QString> start(const QHostAddress& address, quint16 peerPort,
                                 TlsContext serverTls, TlsContext clientTls);
    // The node drains: the others stop sending it requests.
    void drain() { listener_.withdraw(); }
    // Runs the loop until every node alive at the start has sent its tunnel list, or
    // `settleLimitMs` passed: a node that served visitors before knowing where the tunnels are
    // would turn them away.
    void settle();
    quint16 peerPort() const { return listener_.serverPort(); }
    // Every live node as tunnel clients dial it, in the greeting's form.
    QString nodeList() const;
    // Visitor requests carried to other nodes so far, and those being carried for them now.
    quint64 forwarded() const { return forwarded_; }
    int peersUp() const;
    int peersKnown() const { return static_cast<int>(links_.size()); }
    int inFlightForPeers() const { return listener_.inFlight(); }
    quint64 refusedForwards() const { return listener_.refused(); }

private:
    // This node's name and every node, as the greeting and later lists carry them.
    QByteArray greetingWords() const;
    void beat();
    void follow(QList<NodeRow> nodes);
    H2Stream* forward(const QString& tunnelId, const QList<HttpHeader>& request, bool hasBody);

    NodeRow self_;
    ServiceState& state_;
    TunnelHub& hub_;
    PeerListener listener_;
    TlsContext clientTls_;
    QList<NodeRow> nodes_;
    QHash<QString, PeerLink*> links_;
    QTimer beat_;
    quint64 forwarded_ = 0;
};

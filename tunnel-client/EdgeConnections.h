#pragma once

#include "tunnel-client/EdgeConnection.h"
#include "tunnel-client/OriginPool.h"
#include "tunnel-client/TunnelConfig.h"

#include <QObject>
#include <memory>
#include <vector>

// The tunnel's connections to the edge: one to each of two nodes when the service has several,
// so that a node that dies or stops leaves the tunnel served by the other while the lost one
// finds a third. The nodes come from the credentials and then from every node's greeting, so an
// operator adds or removes nodes without new credentials. A request may arrive on any of them.
class EdgeConnections : public QObject {
    Q_OBJECT
public:
    static constexpr int wantedNodes = 2;
    // Failed attempts after which a connection moves to a node no other connection holds.
    static constexpr int failuresBeforeMove = 2;

    explicit EdgeConnections(const TunnelConfig& config, QObject* parent = nullptr);
    void start();
    int readyCount() const;

private:
    void add(const NodeEndpoint& endpoint);
    void onGreeted(EdgeConnection* connection, const QList<NodeEndpoint>& nodes);
    void onFailed(EdgeConnection* connection);
    // A named node that no connection but `except` dials, picked at random so that the tunnels
    // of many clients spread over the nodes.
    std::optional<NodeEndpoint> freeNode(const EdgeConnection* except = nullptr) const;
    void fill();

    TunnelConfig config_;
    // Outlives the sessions: idle origin connections serve any connection's requests.
    OriginPool pool_;
    QList<NodeEndpoint> nodes_;
    std::vector<std::unique_ptr<EdgeConnection>> connections_;
};

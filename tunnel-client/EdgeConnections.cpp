/*
 * Keeps up to two edge connections on distinct nodes, all sharing one origin pool. The node list
 * starts as the credentials' edges and is replaced by any non-empty list a greeting brings. Each
 * greeting or failure may move a connection with moveTo to a node chosen by freeNode, and fill
 * then adds connections while named, unheld nodes remain.
 */
#include "tunnel-client/EdgeConnections.h"

#include "net/Log.h"

#include <QRandomGenerator>
#include <algorithm>

namespace {

// Names decide when both are known; otherwise host and port do, so an unnamed credentials entry
// matches whatever node answers at its address.
bool sameNode(const NodeEndpoint& a, const NodeEndpoint& b) {
    if (!a.node.isEmpty() && !b.node.isEmpty())
        return a.node == b.node;
    return a.host == b.host && a.port == b.port;
}

} // namespace

EdgeConnections::EdgeConnections(const TunnelConfig& config, QObject* parent)
    : QObject(parent), config_(config), nodes_(config.edges) {}

void EdgeConnections::start() {
    // The credentials' first entry is dialled whether or not it is named; nodes_ must not be empty
    // here.
    add(nodes_.constFirst());
    fill();
}

int EdgeConnections::readyCount() const {
    return static_cast<int>(std::count_if(connections_.cbegin(), connections_.cend(),
                                          [](const auto& c) { return c->isReady(); }));
}

void EdgeConnections::add(const NodeEndpoint& endpoint) {
    auto connection = std::make_unique<EdgeConnection>(config_, pool_, endpoint);
    EdgeConnection* const c = connection.get();
    connect(c, &EdgeConnection::greeted, this,
            [this, c](const QList<NodeEndpoint>& nodes) { onGreeted(c, nodes); });
    connect(c, &EdgeConnection::failed, this, [this, c] { onFailed(c); });
    connections_.push_back(std::move(connection));
    c->start();
}

std::optional<NodeEndpoint> EdgeConnections::freeNode(const EdgeConnection* except) const {
    QList<NodeEndpoint> free;
    for (const NodeEndpoint& n : nodes_) {
        const bool held =
            std::any_of(connections_.cbegin(), connections_.cend(), [&](const auto& c) {
                return c.get() != except && sameNode(c->endpoint(), n);
            });
        // Unnamed nodes are never picked, and neither is `except`'s own current node, so a move
        // always changes node.
        if (!n.node.isEmpty() && !held && (!except || !sameNode(except->endpoint(), n)))
            free.append(n);
    }
    if (free.isEmpty())
        return std::nullopt;
    return free.at(QRandomGenerator::global()->bounded(free.size()));
}

void EdgeConnections::fill() {
    while (connections_.size() < static_cast<size_t>(wantedNodes)) {
        // Stops as soon as no node is free, leaving fewer than wantedNodes connections until a
        // greeting lists more.
        const std::optional<NodeEndpoint> node = freeNode();
        if (!node)
            return;
        add(*node);
    }
}

void EdgeConnections::onGreeted(EdgeConnection* connection, const QList<NodeEndpoint>& nodes) {
    // An empty list, as a single-node service sends, keeps the known nodes.
    if (!nodes.isEmpty())
        nodes_ = nodes;
    // Two connections to one node (the credentials' address led to a node already held) keep
    // the tunnel up no better than one.
    const bool doubled =
        std::any_of(connections_.cbegin(), connections_.cend(), [connection](const auto& c) {
            return c.get() != connection && c->isReady() &&
                   sameNode(c->endpoint(), connection->endpoint());
        });
    if (doubled) {
        if (const std::optional<NodeEndpoint> node = freeNode(connection))
            connection->moveTo(*node);
    }
    // A connection that is not up, to a node the others no longer list, goes to one they do. A
    // live one stays: it may carry requests, and a node that leaves tells it to move.
    for (const auto& c : connections_) {
        const bool listed =
            std::any_of(nodes_.cbegin(), nodes_.cend(),
                        [&c](const NodeEndpoint& n) { return sameNode(c->endpoint(), n); });
        if (!nodes.isEmpty() && !listed && !c->isReady() && !c->endpoint().node.isEmpty()) {
            if (const std::optional<NodeEndpoint> node = freeNode(c.get()))
                c->moveTo(*node);
        }
    }
    fill();
}

void EdgeConnections::onFailed(EdgeConnection* connection) {
    // Fewer than two failures since the last greeting retry the same node; a GOAWAY's large count
    // always passes.
    if (connection->failures() < failuresBeforeMove)
        return;
    // With no free node the connection stays and keeps retrying where it is.
    if (const std::optional<NodeEndpoint> node = freeNode(connection))
        connection->moveTo(*node);
}

/*
 * Keeps this node's view of the cluster in step with the shared database and its peers. Each beat
 * writes this node's row, reads the live rows and passes them to follow. follow updates the node
 * list given to tunnel clients and opens, replaces or drops PeerLinks. The hub is wired at
 * construction to call back here, both to forward a request to a peer and to build the greeting,
 * so both use the current nodes_ and links_.
 */
#include "server/ClusterNode.h"

#include "net/Log.h"
#include "server/PeerWire.h"
#include "server/ServiceState.h"
#include "server/SharedState.h"
#include "server/TunnelHub.h"

#include <QEventLoop>
#include <QHostAddress>

// nodes_ starts with this node alone, so the greeting lists it even before the first beat has read
// any rows.
ClusterNode::ClusterNode(NodeRow self, ServiceState& state, TunnelHub& hub, QObject* parent)
    : QObject(parent), self_(std::move(self)), state_(state), hub_(hub),
      listener_(hub), nodes_{self_} {
    beat_.setInterval(beatMs);
    connect(&beat_, &QTimer::timeout, this, &ClusterNode::beat);
    hub_.setForward([this](const QString& tunnelId, const QList<HttpHeader>& request,
                           bool hasBody) { return forward(tunnelId, request, hasBody); });
    hub_.setGreeting([this] { return greetingWords(); });
}

std::optional<QString> ClusterNode::start(const QHostAddress& address, quint16 peerPort,
                                          TlsContext serverTls, TlsContext clientTls) {
    // The client context must be in place before the first beat, which may create PeerLinks that
    // dial with it.
    clientTls_ = std::move(clientTls);
    if (!listener_.listen(address, peerPort, std::move(serverTls)))
        return QStringLiteral("peer port %1: %2").arg(peerPort).arg(listener_.errorString());
    // One beat at once writes the row and follows the peers without waiting a full beatMs.
    beat();
    beat_.start();
    return std::nullopt;
}

void ClusterNode::settle() {
    QEventLoop loop;
    QTimer check;
    // Checks four times per peer ping interval instead of reacting to each link; the single shot
    // ends the wait after settleLimitMs whatever the links do.
    check.setInterval(PeerWire::pingIntervalMs / 4);
    connect(&check, &QTimer::timeout, &loop, [this, &loop] {
        if (peersUp() == peersKnown())
            loop.quit();
    });
    QTimer::singleShot(settleLimitMs, &loop, &QEventLoop::quit);
    check.start();
    // With every known peer already up, or with no peers at all, the loop is not entered.
    if (peersUp() != peersKnown())
        loop.exec();
    logLine("cluster", QStringLiteral("node %1 joins with %2 of %3 other nodes connected")
                           .arg(self_.name)
                           .arg(peersUp())
                           .arg(peersKnown()));
}

QString ClusterNode::nodeList() const {
    QList<NodeEndpoint> endpoints;
    for (const NodeRow& node : nodes_) {
        // A node whose tunnel endpoint does not parse is left out of the list rather than failing
        // it.
        if (std::optional<NodeEndpoint> e = parseEndpoint(node.tunnelEndpoint)) {
            e->node = node.name;
            endpoints.append(*e);
        }
    }
    return formatNodeList(endpoints);
}

QByteArray ClusterNode::greetingWords() const {
    return (self_.name + QLatin1Char(' ') + nodeList()).toUtf8();
}

int ClusterNode::peersUp() const {
    return static_cast<int>(
        std::count_if(links_.cbegin(), links_.cend(), [](const PeerLink* l) { return l->isUp(); }));
}

void ClusterNode::beat() {
    SharedState* shared = state_.shared();
    // Without a usable shared state nothing is changed, so the nodes and links known so far stay
    // as they were.
    if (!shared || !shared->isAvailable())
        return;
    if (const auto problem = shared->database().beat(self_)) {
        shared->lost(*problem);
        return;
    }
    const std::optional<QList<NodeRow>> nodes = shared->database().liveNodes(liveWithinMs);
    if (!nodes) {
        shared->lost(QStringLiteral("the nodes cannot be read"));
        return;
    }
    follow(*nodes);
}

void ClusterNode::follow(QList<NodeRow> nodes) {
    // A node still connected stays listed while its row is late: after the database was away,
    // the rows come back one beat at a time.
    for (const NodeRow& known : std::as_const(nodes_)) {
        const PeerLink* link = links_.value(known.name);
        const bool listed = std::any_of(nodes.cbegin(), nodes.cend(), [&known](const NodeRow& n) {
            return n.name == known.name;
        });
        if (link && link->isUp() && !listed)
            nodes.append(known);
    }
    const QString before = nodeList();
    nodes_ = nodes;
    // Tunnel clients are told only when the formatted list changed, not on every beat.
    if (nodeList() != before)
        hub_.tellNodes(greetingWords());
    QSet<QString> live;
    for (const NodeRow& node : nodes) {
        if (node.name == self_.name)
            continue;
        live.insert(node.name);
        const std::optional<NodeEndpoint> endpoint = parseEndpoint(node.peerEndpoint);
        if (!endpoint) {
            logLine("cluster", QStringLiteral("node %1 has a peer address that does not parse: %2")
                                   .arg(node.name, node.peerEndpoint));
            continue;
        }
        // Taking the reference inserts an empty entry for a new node, which the new link then
        // fills; a node whose peer address does not parse gets no entry.
        PeerLink*& link = links_[node.name];
        // A link to the same host and port is kept as it is; only a node that moved has its link
        // replaced and restarted.
        if (link && link->endpoint().host == endpoint->host &&
            link->endpoint().port == endpoint->port)
            continue;
        delete link;
        link = new PeerLink({node.name, endpoint->host, endpoint->port}, clientTls_, this);
        link->start();
        logLine("cluster",
                QStringLiteral("following node %1 at %2").arg(node.name, node.peerEndpoint));
    }
    // A node whose row expired is let go unless its connection still answers: the row may only
    // be late while the database is slow.
    for (auto it = links_.begin(); it != links_.end();) {
        // Null entries go with the expired ones, while a link that is still up survives even after
        // its node's row is gone.
        if (!live.contains(it.key()) && (*it == nullptr || !(*it)->isUp())) {
            delete *it;
            it = links_.erase(it);
        } else {
            ++it;
        }
    }
}

H2Stream* ClusterNode::forward(const QString& tunnelId, const QList<HttpHeader>& request,
                               bool hasBody) {
    // The first link, in hash order, that holds the tunnel and accepts a stream carries the
    // request; a link that refuses lets the next one try, and with none the caller gets null.
    for (PeerLink* link : std::as_const(links_)) {
        if (link && link->holds(tunnelId)) {
            if (H2Stream* stream = link->forward(tunnelId, request, hasBody)) {
                ++forwarded_;
                return stream;
            }
        }
    }
    return nullptr;
}

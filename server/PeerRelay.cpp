/*
 * Joins a stream from a peer node's session to a stream of the local tunnel, sends the tunnel's
 * answer head back to the peer, and moves body bytes each way. Each direction keeps a count of
 * received bytes not yet acknowledged to their sender. That count is handed to `consume` only
 * while the receiving stream's queue stays below `highWater`, and again when that stream signals
 * `drained`. A finished or uncleanly closed side is mirrored on the other, and the relay deletes
 * itself once neither stream is open.
 */
#include "server/PeerRelay.h"

PeerRelay::PeerRelay(H2Session& peerSession, H2Stream* peer, H2Stream* tunnel, QObject* parent)
    : QObject(parent), peerSession_(peerSession), peer_(peer), tunnel_(tunnel) {
    connect(tunnel, &H2Stream::headersReceived, this, [this](const QList<HttpHeader>& headers) {
        if (peer_)
            peerSession_.respond(peer_, headers, true);
    });
    // Tunnel bytes go to the peer, and stay owed to the tunnel until the peer's queue has room.
    connect(tunnel, &H2Stream::dataReceived, this,
            [this](QByteArrayView bytes) { pass(peer_, bytes, tunnel_, owedToTunnel_); });
    connect(peer, &H2Stream::dataReceived, this,
            [this](QByteArrayView bytes) { pass(tunnel_, bytes, peer_, owedToPeer_); });
    // A peer that drains lets the tunnel's withheld acknowledgements go out, so a slow peer slows
    // the tunnel sender.
    connect(peer, &H2Stream::drained, this, [this] { release(tunnel_, peer_, owedToTunnel_); });
    connect(tunnel, &H2Stream::drained, this, [this] { release(peer_, tunnel_, owedToPeer_); });
    connect(tunnel, &H2Stream::remoteEnded, this, [this] {
        if (peer_)
            peer_->finish();
    });
    connect(peer, &H2Stream::remoteEnded, this, [this] {
        if (tunnel_)
            tunnel_->finish();
    });
    connect(tunnel, &H2Stream::closed, this, [this](bool clean) {
        if (!clean && peer_)
            peer_->reset();
        onClosed();
    });
    connect(peer, &H2Stream::closed, this, [this](bool clean) {
        if (!clean && tunnel_)
            tunnel_->reset();
        onClosed();
    });
}

void PeerRelay::pass(H2Stream* to, QByteArrayView bytes, H2Stream* from, qint64& owed) {
    if (!to)
        return;
    to->write(bytes.toByteArray());
    owed += bytes.size();
    if (to->queuedBytes() < H2Stream::highWater)
        release(from, to, owed);
}

void PeerRelay::release(H2Stream* from, const H2Stream* to, qint64& owed) {
    // Nothing is acknowledged while the receiving queue is at or above `highWater`; the later
    // `drained` signal retries.
    if (!from || !to || owed == 0 || to->queuedBytes() >= H2Stream::highWater)
        return;
    from->consume(owed);
    owed = 0;
}

void PeerRelay::onClosed() {
    // A `QPointer` turns null once its stream is deleted, and that counts as gone, like a closed
    // stream.
    const H2Stream* const peer = peer_.data();
    const H2Stream* const tunnel = tunnel_.data();
    const bool peerGone = peer == nullptr || peer->isClosed();
    const bool tunnelGone = tunnel == nullptr || tunnel->isClosed();
    if (peerGone && tunnelGone)
        deleteLater();
}

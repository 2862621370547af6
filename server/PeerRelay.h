#pragma once

#include "tunnel-protocol/H2Session.h"

#include <QObject>
#include <QPointer>

// Carries a request another node forwarded over this node's stream of the tunnel, and the answer
// back, both unchanged: the head as the tunnel answered it, the bytes each way as fast as the
// other side takes them. A reset on either side resets the other.
class PeerRelay : public QObject {
    Q_OBJECT
public:
    PeerRelay(H2Session& peerSession, H2Stream* peer, H2Stream* tunnel, QObject* parent);

private:
    void pass(H2Stream* to, QByteArrayView bytes, H2Stream* from, qint64& owed);
    void release(H2Stream* from, const H2Stream* to, qint64& owed);
    void onClosed();

    H2Session& peerSession_;
    QPointer<H2Stream> peer_;
    QPointer<H2Stream> tunnel_;
    // Bytes received and not yet acknowledged, from each side.
    qint64 owedToPeer_ = 0;
    qint64 owedToTunnel_ = 0;
};

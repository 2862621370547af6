/*
 * Relays one visitor stream to one tunnel stream. The constructor wires both streams' signals: the
 * tunnel's answer head goes through onAnswerHead to the visitor's session, data in either
 * direction goes through passOn, and credit for withheld bytes is returned through acknowledge
 * when the receiving stream drains. Each side's close sets its flag, and once both are set the
 * record gets its duration, is emitted, and the relay deletes itself. Both stream pointers are
 * QPointers, so each step checks for a stream that has already been destroyed.
 */
#include "server/StreamRelay.h"

#include "tunnel-protocol/TunnelWire.h"

StreamRelay::StreamRelay(H2Session& visitorSession, H2Stream* visitor, H2Stream* tunnel,
                         bool upgrade, ExchangeRecord record, QObject* parent)
    : QObject(parent), visitorSession_(visitorSession), visitor_(visitor), tunnel_(tunnel),
      upgrade_(upgrade), record_(std::move(record)) {
    // The duration in the record is measured from construction, not from the first byte.
    started_.start();
    record_.throughTunnel = true;
    connect(tunnel, &H2Stream::headersReceived, this, &StreamRelay::onAnswerHead);
    // Visitor bytes count as bytesIn and stay owed to the visitor until the tunnel stream has
    // taken them.
    connect(visitor, &H2Stream::dataReceived, this, [this](QByteArrayView bytes) {
        record_.bytesIn += bytes.size();
        passOn(visitor_, tunnel_, bytes, owedToVisitor_);
    });
    connect(tunnel, &H2Stream::dataReceived, this, [this](QByteArrayView bytes) {
        record_.bytesOut += bytes.size();
        passOn(tunnel_, visitor_, bytes, owedToTunnel_);
    });
    // When the tunnel's outgoing queue drains, the visitor's withheld bytes can be acknowledged,
    // which lets the visitor send more.
    connect(tunnel, &H2Stream::drained, this,
            [this] { acknowledge(visitor_, tunnel_, owedToVisitor_); });
    connect(visitor, &H2Stream::drained, this,
            [this] { acknowledge(tunnel_, visitor_, owedToTunnel_); });
    connect(visitor, &H2Stream::remoteEnded, this, [this] {
        if (tunnel_)
            tunnel_->finish();
    });
    // Ending the visitor's stream before an answer head exists would leave it with no status; that
    // case is left to onTunnelClosed, which answers 502.
    connect(tunnel, &H2Stream::remoteEnded, this, [this] {
        if (visitor_ && answered_)
            visitor_->finish();
    });
    connect(visitor, &H2Stream::closed, this, &StreamRelay::onVisitorClosed);
    connect(tunnel, &H2Stream::closed, this, &StreamRelay::onTunnelClosed);
}

void StreamRelay::onAnswerHead(const QList<HttpHeader>& fields) {
    // Only the first head from the tunnel is passed on; any later head is ignored.
    if (!visitor_ || answered_)
        return;
    answered_ = true;
    // A head without :status is recorded as 502.
    record_.status = findHeader(fields, ":status").value_or("502").toInt();
    const bool switched =
        upgrade_ && record_.status == 200 &&
        findHeader(fields, TunnelWire::originStatusField) == TunnelWire::switchedStatus;
    QList<HttpHeader> answer;
    answer.reserve(fields.size());
    for (const HttpHeader& h : fields) {
        // The key exchange belongs to the HTTP/1.1 leg to the origin; over HTTP/2 a 200
        // answers the extended CONNECT.
        if (h.name == TunnelWire::originStatusField ||
            (switched && h.name == "sec-websocket-accept"))
            continue;
        answer.append(h);
    }
    // Example: an upgrade whose origin answered 200 with the switched marker is recorded as 101,
    // and the visitor gets the 200 head. An upgrade answered 204 sends the visitor 502. A plain
    // request answered 204 passes unchanged.
    if (switched) {
        record_.status = 101;
    } else if (upgrade_ && record_.status / 100 == 2) {
        // Any 2xx would tell the visitor its WebSocket is open, and it is not.
        record_.status = 502;
        for (HttpHeader& h : answer) {
            if (h.name == ":status")
                h.value = "502";
        }
    }
    visitorSession_.respond(visitor_, answer, true);
}

// Example: 1000 bytes arrive with owed at 0. If the destination's queue is below highWater, all
// 1000 are consumed at once. Otherwise owed stays at 1000 until the destination's drained signal
// calls acknowledge.
void StreamRelay::passOn(H2Stream* from, H2Stream* to, QByteArrayView bytes, qint64& owed) {
    owed += bytes.size();
    // Nobody left to take them: the sender is not held up by bytes that go nowhere.
    if (to == nullptr || to->isClosed()) {
        from->consume(std::exchange(owed, 0));
        return;
    }
    to->write(bytes.toByteArray());
    acknowledge(from, to, owed);
}

// A destination that is null counts as having room, so bytes owed to a side that is gone are still
// released.
void StreamRelay::acknowledge(H2Stream* from, const H2Stream* to, qint64& owed) {
    if (from != nullptr && owed > 0 && (to == nullptr || to->queuedBytes() < H2Stream::highWater))
        from->consume(std::exchange(owed, 0));
}

void StreamRelay::onVisitorClosed(bool clean) {
    visitorClosed_ = true;
    // The visitor went away: the origin's answer has no one to go to.
    if (!clean && tunnel_ && !tunnelClosed_)
        tunnel_->reset();
    finishWhenBothClosed();
}

void StreamRelay::onTunnelClosed(bool clean) {
    tunnelClosed_ = true;
    // When the visitor has already closed, nothing is sent to it; only the flags and the record
    // are updated.
    if (visitor_ && !visitorClosed_) {
        if (!answered_) {
            answered_ = true;
            record_.status = 502;
            visitorSession_.respond(visitor_, {{":status", "502"}}, false);
        } else if (!clean) {
            // An answer broken off halfway must not look whole to the visitor.
            visitor_->reset();
        }
    }
    finishWhenBothClosed();
}

void StreamRelay::finishWhenBothClosed() {
    if (!visitorClosed_ || !tunnelClosed_)
        return;
    // Reached only after both closed signals have arrived, whichever came first.
    record_.durationMs = started_.elapsed();
    Q_EMIT finished(record_);
    deleteLater();
}

#pragma once

#include "server/ExchangeRecord.h"
#include "tunnel-protocol/H2Session.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

// Carries one request of a visitor's HTTP/2 connection over a stream of the link's tunnel, and
// the answer back: each side's bytes are acknowledged only once the other side has taken them,
// so the slower side sets the pace. A WebSocket (an extended CONNECT) opens only on the origin's
// own 101; an origin that refuses it with a 2xx of its own is a 502, any other answer passes.
class StreamRelay : public QObject {
    Q_OBJECT
public:
    StreamRelay(H2Session& visitorSession, H2Stream* visitor, H2Stream* tunnel, bool upgrade,
                ExchangeRecord record, QObject* parent);

Q_SIGNALS:
    // Once, when both streams are gone.
    void finished(const ExchangeRecord& record);

private:
    void onAnswerHead(const QList<HttpHeader>& fields);
    void passOn(H2Stream* from, H2Stream* to, QByteArrayView bytes, qint64& owed);
    void acknowledge(H2Stream* from, const H2Stream* to, qint64& owed);
    void onVisitorClosed(bool clean);
    void onTunnelClosed(bool clean);
    void finishWhenBothClosed();

    H2Session& visitorSession_;
    QPointer<H2Stream> visitor_;
    QPointer<H2Stream> tunnel_;
    bool upgrade_;
    bool answered_ = false;
    bool visitorClosed_ = false;
    bool tunnelClosed_ = false;
    ExchangeRecord record_;
    QElapsedTimer started_;
    // Received bytes not yet acknowledged, from each side.
    qint64 owedToVisitor_ = 0;
    qint64 owedToTunnel_ = 0;
};

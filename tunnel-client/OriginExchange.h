#pragma once

#include "net/BodyFraming.h"
#include "tunnel-client/OriginPool.h"
#include "tunnel-client/TunnelConfig.h"
#include "tunnel-protocol/H2Session.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

class SocketChannel;

// One request of the edge, carried out against the origin over HTTP/1.1: the stream's request
// becomes an HTTP/1.1 request (an extended CONNECT becomes an Upgrade), the origin's answer comes
// back on the stream. The connection is an idle one of the pool when there is one, and goes back
// to it when the exchange ended cleanly and both sides leave it open. The origin is read only as
// fast as the edge takes the answer, and the edge may send only as fast as the origin takes the
// request. When the origin cannot be reached the edge hears 522.
class OriginExchange : public QObject {
    Q_OBJECT
public:
    static constexpr int connectTimeoutMs = 5000;
    // A response head longer than this is not passed on.
    static constexpr qsizetype maxHeadBytes = qsizetype{64} * 1024;
    // Request bytes waiting for the origin before the edge's stream stops being acknowledged.
    static constexpr qint64 originBacklog = qint64{256} * 1024;
    // Request bytes kept while on a reused connection, to send them again on a fresh one when
    // the origin closed it unanswered: a form post or an API call fits, an upload is not retried.
    static constexpr qsizetype maxHeldBytes = qsizetype{64} * 1024;

    OriginExchange(const TunnelConfig& config, OriginPool& pool, H2Session& session,
                   H2Stream* stream, const QList<HttpHeader>& request, bool endStream,
                   QObject* parent);

private:
    enum class Body { none, raw, chunked };

    void use(SocketChannel* channel);
    void dial();
    // Tries the origin's next address, after the last one refused.
    void dialNext(const QString& why);
    void onOriginEnded(const QString& why);
    void toOrigin(QByteArrayView bytes);
    void acknowledge();
    void originConnected();
    void originFailed(const QString& why);
    void readOrigin();
    // Reads on once the edge has taken some of the answer.
    void resumeOrigin();
    // Passes what has been read on to the edge.
    void passOn();
    bool readHead();
    void originClosed();
    // Sends the request again on a fresh connection, after a reused one ended unanswered.
    void retry();
    void closeOrigin();
    void answer(int status, const QByteArray& body);
    // The answer is whole: the connection goes back to the pool or is closed.
    void release();
    void finish(bool clean);

    const TunnelConfig& config_;
    OriginPool& pool_;
    H2Session& session_;
    QPointer<H2Stream> stream_;
    SocketChannel* origin_ = nullptr; // null once released
    QList<QHostAddress> addresses_;   // the origin's addresses not yet tried
    QTimer timeout_;
    QByteArray pending_; // request bytes before the origin connection is up
    QByteArray held_;    // request bytes sent on a reused connection, while `holding_`
    qint64 owed_ = 0;    // stream bytes received but not yet acknowledged
    Body requestBody_ = Body::none;
    bool upgrade_ = false;
    bool headRequest_ = false;
    bool connected_ = false;
    bool reused_ = false;      // the connection answered an earlier request
    bool holding_ = false;     // `held_` is the whole request sent so far
    bool requestSent_ = false; // the request ended and went to the origin whole
    bool heard_ = false;       // the origin sent a byte of its answer
    bool keepAlive_ = false;   // the origin leaves the connection open after its answer
    bool answered_ = false;    // the response head went to the edge
    bool tunnelled_ = false;   // upgraded: raw bytes both ways
    bool done_ = false;        // the stream is gone
    bool complete_ = false;    // the answer is whole (or broken off): the origin is done with
    QByteArray inbound_;
    std::optional<BodyFraming> framing_;
};

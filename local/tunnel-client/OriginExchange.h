#pragma once

#include "common/BodyFraming.h"
#include "tunnel-client/TunnelConfig.h"
#include "tunnel-protocol/H2Session.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

// One request of the edge, carried out against the origin over HTTP/1.1 on a connection of its
// own: the stream's request becomes an HTTP/1.1 request (an extended CONNECT becomes an Upgrade),
// the origin's answer comes back on the stream. The origin is read only as fast as the edge
// takes the answer, and the edge may send only as fast as the origin takes the request. When the
// origin cannot be reached the edge hears 522.
class OriginExchange : public QObject {
    Q_OBJECT
public:
    static constexpr int connectTimeoutMs = 5000;
    // A response head longer than this is not passed on.
    static constexpr qsizetype maxHeadBytes = qsizetype{64} * 1024;
    // Request bytes waiting for the origin before the edge's stream stops being acknowledged.
    static constexpr qint64 originBacklog = qint64{256} * 1024;

    OriginExchange(const TunnelConfig& config, H2Session& session, H2Stream* stream,
                   const QList<HttpHeader>& request, bool endStream, QObject* parent);

private:
    enum class Body { none, raw, chunked };

    void toOrigin(const QByteArray& bytes);
    void acknowledge();
    void originConnected();
    void originFailed(const QString& why);
    void readOrigin();
    // Passes what has been read on to the edge; false once nothing more is to be read.
    bool passOn();
    bool readHead();
    void originClosed();
    void answer(int status, const QByteArray& body);
    void finish(bool clean);

    const TunnelConfig& config_;
    H2Session& session_;
    QPointer<H2Stream> stream_;
    QTcpSocket* origin_;
    QTimer timeout_;
    QByteArray pending_; // request bytes before the origin connection is up
    qint64 owed_ = 0;    // stream bytes received but not yet acknowledged
    Body requestBody_ = Body::none;
    bool upgrade_ = false;
    bool headRequest_ = false;
    bool connected_ = false;
    bool answered_ = false;  // the response head went to the edge
    bool tunnelled_ = false; // upgraded: raw bytes both ways
    bool done_ = false;      // the stream is gone
    bool complete_ = false;  // the answer is whole (or broken off): the origin is done with
    QByteArray inbound_;
    std::optional<BodyFraming> framing_;
};

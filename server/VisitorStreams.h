#pragma once

#include "tunnel-protocol/H2Session.h"

#include <QObject>
#include <QTimer>

// A visitor's HTTP/2 connection, for a client that chose "h2" in the TLS handshake: each stream
// is one request, which the edge serves as it serves an HTTP/1.1 request. The limits are a
// visitor's, not the tunnel's: fewer open streams, smaller windows, a bound on the header list;
// resets beyond the session's rate end the connection (Rapid Reset).
class VisitorStreams : public QObject {
    Q_OBJECT
public:
    static constexpr H2Limits limits{.streamWindow = 1024 * 1024,
                                     .connectionWindow = 4 * 1024 * 1024,
                                     .maxConcurrentStreams = 100,
                                     .maxHeaderListBytes = 64 * 1024,
                                     .resetBurst = 1000,
                                     .resetsPerSecond = 33};
    // A connection without an open stream this long is ended, as an idle HTTP/1.1 one is.
    static constexpr int idleTimeoutMs = 60000;

    VisitorStreams(SocketChannel* channel, QObject* parent);

    H2Session& session() { return *session_; }
    bool isIdle() const { return session_->openStreams() == 0; }
    // The edge's own answer to the request on `stream`; what the visitor still sends is dropped.
    void answer(H2Stream* stream, int status, const QByteArray& body,
                const QList<HttpHeader>& headers = {});

Q_SIGNALS:
    // A request's header fields, pseudo-fields first; `endStream` when no body follows.
    void requestReady(H2Stream* stream, const QList<HttpHeader>& fields, bool endStream);

private:
    H2Session* session_;
    QTimer idle_;
};

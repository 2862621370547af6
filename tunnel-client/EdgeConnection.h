#pragma once

#include "net/SocketChannel.h"
#include "tunnel-client/OriginPool.h"
#include "tunnel-client/TunnelConfig.h"
#include "tunnel-protocol/H2Session.h"

#include <QHostInfo>
#include <QObject>
#include <QTimer>

// The tunnel's connection to the edge: greets with the tunnel's credentials, then serves the
// edge's HTTP/2 requests, each against the origin, and reconnects with growing, capped and
// jittered back-off whenever the edge goes away, refuses the tunnel or falls silent. Over TLS
// when the credentials say so, checking the edge's certificate and name (TLS 1.2 or later); in
// clear on loopback otherwise.
class EdgeConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int firstBackoffMs = 250;
    static constexpr int maxBackoffMs = 5000;
    static constexpr int connectTimeoutMs = 5000;

    explicit EdgeConnection(const TunnelConfig& config, QObject* parent = nullptr);
    void start();
    // Whether the edge has accepted the tunnel on a live connection.
    bool isReady() const { return ready_; }

private:
    void connectNow();
    void dial(const QHostInfo& host);
    void onReadable();
    void onGreeting(const QByteArray& line);
    void lost(const QString& why);

    TunnelConfig config_;
    // Set when the edge speaks TLS.
    TlsContext tls_;
    // The current attempt's channel; a lost one is deleted once its reports are done.
    QPointer<SocketChannel> channel_;
    // Counts attempts, so an answer to an earlier attempt's name lookup is ignored.
    int attempt_ = 0;
    QByteArray greeting_;
    // Outlives the sessions: idle origin connections serve the next session's requests too.
    OriginPool pool_;
    // The HTTP/2 session once the edge has accepted the greeting.
    std::unique_ptr<H2Session> session_;
    QTimer retry_;
    QTimer silence_;
    int backoffMs_ = firstBackoffMs;
    bool ready_ = false;
    bool greeted_ = false;
};

#pragma once

#include "tunnel-client/OriginPool.h"
#include "tunnel-client/TunnelConfig.h"
#include "tunnel-protocol/H2Session.h"

#include <QObject>
#include <QSslSocket>
#include <QTimer>

// The tunnel's connection to the edge: greets with the tunnel's credentials, then serves the
// edge's HTTP/2 requests, each against the origin, and reconnects with growing, capped and
// jittered back-off whenever the edge goes away, refuses the tunnel or falls silent.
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
    void onReadable();
    void onGreeting(const QByteArray& line);
    void lost(const QString& why);

    TunnelConfig config_;
    QSslSocket socket_;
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

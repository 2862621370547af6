#pragma once

#include "net/SocketTls.h"
#include "tunnel-protocol/H2Session.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

// The edge's end of the tunnels: accepts the tunnel clients' connections (one live connection
// per tunnel, authenticated by the tunnel's secret) and opens an HTTP/2 stream on the right one
// for each visitor request. A connection that falls silent is dropped.
class TunnelHub : public QObject {
    Q_OBJECT
public:
    using Authorize = std::function<bool(const QString& tunnelId, const QString& secret)>;

    static constexpr int greetingTimeoutMs = 10000;

    explicit TunnelHub(Authorize authorize, QObject* parent = nullptr);
    ~TunnelHub() override;
    // With `tls` the tunnel port speaks TLS only, so no secret ever crosses the network in clear.
    bool listen(const QHostAddress& address, quint16 port,
                const std::optional<QSslConfiguration>& tls = std::nullopt);
    // A new certificate for the tunnel connections made from now on.
    void setTls(const QSslConfiguration& tls);
    quint16 serverPort() const { return server_->serverPort(); }
    QString errorString() const;

    bool isConnected(const QString& tunnelId) const;
    qsizetype connectedCount() const;
    // A stream for one request on the tunnel's connection, or nothing when the tunnel is not
    // connected. With `hasBody` the request body follows on the stream. On a node of several,
    // a tunnel held by another node (or every tunnel, while this node drains) is reached
    // through `forward`.
    H2Stream* openStream(const QString& tunnelId, const QList<HttpHeader>& request, bool hasBody);
    // The same on this node's own connection of the tunnel only.
    H2Stream* openLocalStream(const QString& tunnelId, const QList<HttpHeader>& request,
                              bool hasBody);
    using Forward = std::function<H2Stream*(const QString& tunnelId,
                                            const QList<HttpHeader>& request, bool hasBody)>;
    void setForward(Forward forward) { forward_ = std::move(forward); }
    void dropTunnel(const QString& tunnelId);
    // The words after "OK" in the greeting: on a node of several, its name and every node.
    void setGreeting(std::function<QByteArray()> words) { greetingWords_ = std::move(words); }
    // Tells every connected tunnel the nodes' new list (the greeting's words).
    void tellNodes(const QByteArray& words);
    // For a node that stops: no new tunnels, GOAWAY to those connected, whose open streams
    // finish; each connection ends when its last stream does.
    void drain();
    // The tunnels connected now.
    QStringList tunnelIds() const;

Q_SIGNALS:
    // Tunnels connected and gone, as they happen.
    void tunnelUp(const QString& tunnelId);
    void tunnelDown(const QString& tunnelId);

private:
    void accept(int descriptor);
    void greet(SocketChannel* channel, const QByteArray& line, QByteArray received);
    void registerTunnel(SocketChannel* channel, const QString& tunnelId, QByteArray received);
    H2Session* session(const QString& tunnelId) const;

    Authorize authorize_;
    std::unique_ptr<QTcpServer> server_;
    // Set when the tunnel port speaks TLS.
    TlsContext tls_;
    QString tlsProblem_;
    QTimer pingTimer_;
    std::function<QByteArray()> greetingWords_;
    Forward forward_;
    bool draining_ = false;
    // Each tunnel's session; a session is a child of its channel.
    QHash<QString, QPointer<H2Session>> tunnels_;
};

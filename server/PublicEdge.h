#pragma once

#include "server/ServiceOptions.h"
#include "server/TestHooks.h"
#include "server/TunnelHub.h"
#include "server/VisitorLimits.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class VisitorConnection;
struct ExchangeRecord;
class H2Stream;

// What the edge knows about the link behind one of its ports.
struct EdgeTarget {
    enum class State { unknown, ended, active };
    State state = State::unknown;
    QString tunnelId;
};

// The edge: on loopback one listening port per link ("localhost:<port>", plain HTTP); on the
// public face one TLS port for all links, each visitor handed over by `adopt`. Visitor
// connections are kept alive across requests. Each request goes into the link's install's tunnel
// as its own stream, with `x-skerrow-host` and `cf-connecting-ip` set by the edge; ended links,
// absent tunnels and unreachable origins get the edge's own answers.
class PublicEdge : public QObject {
    Q_OBJECT
public:
    using Lookup = std::function<EdgeTarget(const QString& host)>;

    PublicEdge(Lookup lookup, TunnelHub& hub, QObject* parent = nullptr);

    // The local face's test controls, consulted for every request; none on the public face.
    void setTestHooks(TestHooks* hooks) { hooks_ = hooks; }

    // Opens a public port: `port`, or a free one when 0; nothing when it cannot be had.
    std::optional<quint16> open(quint16 port);
    void close(quint16 port);
    // Takes a visitor connection accepted on the shared public port (TLS): the link is the one
    // the Host header names, which must be the server name the visitor asked for, if any.
    void adopt(SocketChannel* visitor, const QString& serverName);

    static QString hostFor(quint16 port);

    // For a node that stops: no new visitors on the loopback ports, and GOAWAY to visitors on
    // HTTP/2. Visitors between two requests are let go at once and whenever one finishes its
    // request: a client sends the next one elsewhere.
    void drain();
    // Visitor connections still in a request; lets go of those that are not.
    int releaseIdleVisitors();

    // Visitor requests so far and their body bytes each way, by who answered (the edge itself,
    // or the app through a tunnel) and status class (index 1 to 5).
    struct Figures {
        quint64 requests = 0;
        quint64 bytesIn = 0;
        quint64 bytesOut = 0;
    };
    enum Source { edgeSource, tunnelSource, sourceCount };
    using Counts = std::array<std::array<Figures, 6>, sourceCount>;
    const Counts& counts() const { return counts_; }

    // The access log, off by default: a line per request with method, status, bytes, duration
    // and link name, and the visitor's address only when asked for.
    void setAccessLog(ServiceOptions::AccessLog mode) { accessLog_ = mode; }

    // How often the edge writes one line on what it served, when it served anything.
    static constexpr int summaryIntervalMs = 60 * 1000;

private:
    void accept(int descriptor, quint16 port);
    // A visitor connection within the limits, or nothing (the channel is turned away).
    VisitorConnection* take(SocketChannel* channel);
    void onPublicRequest(VisitorConnection* visitor, const HttpRequestHead& head);
    // Counts the connection against the link's share of visitors, once; false when the link
    // has its share already.
    bool admitToLink(VisitorConnection* visitor, const QString& host);
    // A request of an HTTP/2 connection (public face only: HTTP/2 needs TLS).
    void serveStream(VisitorConnection* visitor, H2Stream* stream, const QList<HttpHeader>& fields,
                     bool endStream);
    void answer(VisitorConnection* visitor, int status, const QByteArray& body,
                const QList<HttpHeader>& headers = {});
    void count(const VisitorConnection& visitor, const ExchangeRecord& record);
    void summarize();
    void serve(VisitorConnection* visitor, const QString& host, const HttpRequestHead& head);
    void deliver(VisitorConnection* visitor, const QString& host, const QString& tunnelId,
                 const HttpRequestHead& head);

    Lookup lookup_;
    TunnelHub& hub_;
    TestHooks* hooks_ = nullptr;
    // Per port: the IPv4 listener and, where the system has it, the IPv6 one, so that a
    // browser resolving "localhost" to either address arrives.
    std::map<quint16, std::vector<std::unique_ptr<QTcpServer>>> servers_;
    // Open visitor connections per link on the public face.
    QHash<QString, int> openVisitors_;
    QSet<const QObject*> countedVisitors_;
    VisitorLimits limits_;
    // Whether visitors came over TLS, for the :scheme the tunnel client sees.
    bool secure_ = false;
    Counts counts_{};
    // Visitor connections that have had a request answered, and those the drain let go.
    QSet<const QObject*> served_;
    QSet<const QObject*> released_;
    ServiceOptions::AccessLog accessLog_ = ServiceOptions::AccessLog::off;
    // Requests since the last summary line, by source.
    std::array<quint64, sourceCount> sinceSummary_{};
    QTimer summaryTimer_;
};

/*
 * Accepts visitor connections and turns each request into a new stream on the tunnel of the link
 * its host names. They arrive either as plain HTTP on per-link loopback ports or as TLS
 * connections handed over from the shared public port. `take` applies per-address limits before a
 * `VisitorConnection` exists, `admitToLink` holds public connections to a per-link share, and
 * `lookup_` finds the link unknown, ended or active, answering the first two itself. HTTP/1
 * requests go through `serve` and `deliver`, HTTP/2 streams through `serveStream` and a
 * `StreamRelay`. Each finished exchange is tallied by source and status class, logged when asked,
 * and summarized on a timer. `drain` closes listeners and lets idle visitors go.
 */
#include "server/PublicEdge.h"

#include "contract/Contract.h"
#include "net/DescriptorListener.h"
#include "net/Log.h"
#include "server/AbuseLimits.h"
#include "server/PublicNames.h"
#include "server/StreamRelay.h"
#include "server/VisitorConnection.h"
#include "tunnel-protocol/H2Headers.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace {

// A visitor's request as the tunnel carries it. The edge alone says which link and which visitor
// a request belongs to: whatever the visitor sent under these names is replaced. The link is the
// one the Host named (on loopback, the port), and the Host the origin sees is the link's name.
// `protocol` is an upgrade's, which makes the request an extended CONNECT.
QList<HttpHeader> tunnelRequest(const QByteArray& method, const QByteArray& scheme,
                                const QString& host, const QByteArray& path,
                                const QByteArray& protocol, const QList<HttpHeader>& visitorFields,
                                const QString& visitorAddress) {
    // With an upgrade protocol, the method becomes CONNECT and `:protocol` is added. An HTTP/1.1
    // GET with "Upgrade: websocket" reaches the tunnel as CONNECT with `:protocol` "websocket".
    QList<HttpHeader> request{{":method", protocol.isEmpty() ? method : QByteArray("CONNECT")},
                              {":scheme", scheme},
                              {":authority", host.toUtf8()},
                              {":path", path}};
    if (!protocol.isEmpty())
        request.append({":protocol", protocol});
    QList<HttpHeader> regular;
    regular.reserve(visitorFields.size());
    // Pseudo-fields are dropped, along with any visitor copies of the two edge fields, compared
    // without case. The values the tunnel sees under those names are then only the ones appended
    // below.
    for (const HttpHeader& h : visitorFields) {
        if (!h.name.startsWith(':') &&
            h.name.compare(Contract::routeHostField, Qt::CaseInsensitive) != 0 &&
            h.name.compare(Contract::visitorAddressField, Qt::CaseInsensitive) != 0)
            regular.append(h);
    }
    request += H2Headers::fromHttp1(regular);
    request.append({Contract::routeHostField, host.toUtf8()});
    request.append({Contract::visitorAddressField, visitorAddress.toUtf8()});
    return request;
}

} // namespace

void PublicEdge::answer(VisitorConnection* visitor, int status, const QByteArray& body,
                        const QList<HttpHeader>& headers) {
    visitor->answer(status, body, headers);
}

PublicEdge::PublicEdge(Lookup lookup, TunnelHub& hub, QObject* parent)
    : QObject(parent), lookup_(std::move(lookup)), hub_(hub) {
    // The timer runs for the edge's whole life; `summarize` writes nothing for an interval with no
    // requests.
    summaryTimer_.setInterval(summaryIntervalMs);
    connect(&summaryTimer_, &QTimer::timeout, this, &PublicEdge::summarize);
    summaryTimer_.start();
}

void PublicEdge::count(const VisitorConnection& visitor, const ExchangeRecord& record) {
    // Marks the connection as having completed an exchange, which `releaseIdleVisitors` requires
    // before it counts a connection as idle.
    served_.insert(&visitor);
    const size_t source = record.throughTunnel ? tunnelSource : edgeSource;
    // The status class is status/100, clamped to 0..5. A 404 lands at index 4 and a 530 at index
    // 5. A status of 0, or anything under 100, lands at index 0, and 600 or above at 5.
    Figures& figures = counts_[source][static_cast<size_t>(std::clamp(record.status / 100, 0, 5))];
    ++figures.requests;
    figures.bytesIn += static_cast<quint64>(record.bytesIn);
    figures.bytesOut += static_cast<quint64>(record.bytesOut);
    ++sinceSummary_[source];
    if (accessLog_ == ServiceOptions::AccessLog::off)
        return;
    QString line = QStringLiteral("%1 %2 %3 in=%4 out=%5 %6ms")
                       .arg(record.host, QString::fromLatin1(record.method))
                       .arg(record.status)
                       .arg(record.bytesIn)
                       .arg(record.bytesOut)
                       .arg(record.durationMs);
    if (accessLog_ == ServiceOptions::AccessLog::withAddresses)
        line += QStringLiteral(" from ") + visitor.visitorAddress();
    logLine("access", line);
}

void PublicEdge::summarize() {
    // `std::exchange` reads and zeroes each counter in one step, so each line covers only its own
    // interval.
    const quint64 tunnelled = std::exchange(sinceSummary_[tunnelSource], 0);
    const quint64 own = std::exchange(sinceSummary_[edgeSource], 0);
    if (tunnelled + own == 0)
        return;
    logLine("edge", QStringLiteral("in the last minute: %1 requests through tunnels, %2 answered "
                                   "by the edge")
                        .arg(tunnelled)
                        .arg(own));
}

QString PublicEdge::hostFor(quint16 port) {
    return QStringLiteral("localhost:%1").arg(port);
}

std::optional<quint16> PublicEdge::open(quint16 port) {
    // The port is known once the first listener has it.
    auto chosen = std::make_shared<quint16>(port);
    const auto listener = [this, chosen] {
        return std::make_unique<DescriptorListener>([this, chosen](int d) { accept(d, *chosen); });
    };
    std::unique_ptr<QTcpServer> v4 = listener();
    if (!v4->listen(QHostAddress::LocalHost, port)) {
        logLine("edge",
                QStringLiteral("cannot listen on port %1: %2").arg(port).arg(v4->errorString()));
        return std::nullopt;
    }
    *chosen = v4->serverPort();
    std::vector<std::unique_ptr<QTcpServer>> servers;
    servers.push_back(std::move(v4));
    std::unique_ptr<QTcpServer> v6 = listener();
    // An IPv6 listener that cannot start is not an error; the port is then served on IPv4 alone.
    if (v6->listen(QHostAddress::LocalHostIPv6, *chosen))
        servers.push_back(std::move(v6));
    // Destroying these servers stops their listening, which is all `close` and `drain` need; any
    // listeners already stored under the port are replaced.
    servers_[*chosen] = std::move(servers);
    return *chosen;
}

void PublicEdge::close(quint16 port) {
    servers_.erase(port);
}

void PublicEdge::drain() {
    // Connections already accepted are not touched here; only listening stops.
    servers_.clear();
    releaseIdleVisitors();
}

int PublicEdge::releaseIdleVisitors() {
    int busy = 0;
    // Direct children only: the connections `take` created with this edge as parent.
    const QList<VisitorConnection*> visitors =
        findChildren<VisitorConnection*>(Qt::FindDirectChildrenOnly);
    for (VisitorConnection* visitor : visitors) {
        // A visitor let go is deleted soon after; until then it is neither busy nor idle.
        if (released_.contains(visitor))
            continue;
        // Only a connection that was served and waits for its next request is idle: one that
        // has just been accepted brings a request (or goes by its head's time limit).
        if (visitor->isReadingHead() && served_.contains(visitor)) {
            released_.insert(visitor);
            visitor->evict();
            continue;
        }
        // A busy connection stays open, but its HTTP/2 session, if it has one, is drained.
        ++busy;
        if (VisitorStreams* streams = visitor->streams())
            streams->session().drain();
    }
    return busy;
}

void PublicEdge::accept(int descriptor, quint16 port) {
    VisitorConnection* visitor = take(SocketChannel::accepted(descriptor, {}, this));
    if (!visitor)
        return;
    // On loopback the port alone fixes the link: port 8080 gives "localhost:8080", whatever Host
    // the request carries.
    visitor->host = hostFor(port);
    connect(visitor, &VisitorConnection::requestReady, this,
            [this, visitor](const HttpRequestHead& head) { serve(visitor, visitor->host, head); });
}

VisitorConnection* PublicEdge::take(SocketChannel* channel) {
    const QString address = VisitorConnection::addressOf(*channel);
    // The address is checked before any `VisitorConnection` exists, so a refused channel never
    // reaches the per-link count.
    if (!limits_.admit(address)) {
        logLine(
            "edge",
            QStringLiteral("turning away a visitor from %1: too many connections").arg(address));
        // A refused channel deletes itself once it ends.
        connect(channel, &SocketChannel::ended, channel, &QObject::deleteLater);
        // Over TLS the answer follows the handshake; written before it, it would be dropped.
        const auto turnAway = [channel] {
            channel->write(httpResponse(503, "The edge has too many visitors right now.\n"));
            channel->finish();
        };
        if (channel->state() == SocketChannel::State::open) {
            turnAway();
        } else {
            connect(channel, &SocketChannel::established, channel, turnAway);
            // A handshake that never completes is aborted after the head time limit, which ends
            // the channel and so deletes it.
            QTimer::singleShot(VisitorConnection::headTimeoutMs, channel, [channel] {
                channel->abort(QStringLiteral("the handshake took too long"));
            });
        }
        return nullptr;
    }
    auto* visitor = new VisitorConnection(channel, this);
    connect(visitor, &VisitorConnection::exchangeFinished, this,
            [this, visitor](const ExchangeRecord& record) { count(*visitor, record); });
    limits_.track(visitor, address);
    // `track` and `release` are paired here. The sets are cleared too, so a later object created
    // at the same address does not inherit this one's marks.
    connect(visitor, &QObject::destroyed, this, [this, visitor, address] {
        limits_.release(visitor, address);
        served_.remove(visitor);
        released_.remove(visitor);
    });
    return visitor;
}

void PublicEdge::adopt(SocketChannel* channel, const QString& serverName) {
    // Marks the edge as serving over TLS, which `deliver` turns into the "https" scheme.
    secure_ = true;
    VisitorConnection* visitor = take(channel);
    if (!visitor)
        return;
    // The server name from the handshake becomes the connection's host. When it is empty, the
    // first admitted request's Host sets it in `admitToLink`.
    visitor->host = serverName;
    connect(visitor, &VisitorConnection::requestReady, this,
            [this, visitor](const HttpRequestHead& head) { onPublicRequest(visitor, head); });
    connect(visitor, &VisitorConnection::streamReady, this,
            [this, visitor](H2Stream* stream, const QList<HttpHeader>& fields, bool endStream) {
                serveStream(visitor, stream, fields, endStream);
            });
}

void PublicEdge::onPublicRequest(VisitorConnection* visitor, const HttpRequestHead& head) {
    const QString host = PublicNames::hostName(head.header("host").value_or(""));
    // A visitor must not reach one link over a connection made for another.
    if (!visitor->host.isEmpty() && host != visitor->host) {
        answer(visitor, 421, "This connection was made for another name.\n");
        return;
    }
    if (!admitToLink(visitor, host)) {
        answer(visitor, 429, "This link has too many visitors right now.\n");
        return;
    }
    serve(visitor, host, head);
}

bool PublicEdge::admitToLink(VisitorConnection* visitor, const QString& host) {
    // Each connection is counted once: later requests on it pass without taking another share.
    if (countedVisitors_.contains(visitor))
        return true;
    int& open = openVisitors_[host];
    if (open >= AbuseLimits::visitorConnectionsPerLink)
        return false;
    ++open;
    visitor->host = host;
    countedVisitors_.insert(visitor);
    connect(visitor, &QObject::destroyed, this, [this, visitor, host] {
        countedVisitors_.remove(visitor);
        // A link's entry is removed when its count reaches zero, so names that are no longer in
        // use do not pile up in the hash.
        if (--openVisitors_[host] <= 0)
            openVisitors_.remove(host);
    });
    return true;
}

void PublicEdge::serveStream(VisitorConnection* visitor, H2Stream* stream,
                             const QList<HttpHeader>& fields, bool endStream) {
    VisitorStreams& streams = *visitor->streams();
    const QByteArray method = findHeader(fields, ":method").value_or("");
    const QByteArray path = findHeader(fields, ":path").value_or("");
    const QByteArray protocol = findHeader(fields, ":protocol").value_or("").toLower();
    const QString host = PublicNames::hostName(
        findHeader(fields, ":authority").value_or(findHeader(fields, "host").value_or("")));
    ExchangeRecord record{.method = method, .host = host};
    // The edge's own answers are recorded and counted like any exchange, with the body size as the
    // bytes out.
    const auto edgeAnswer = [&](int status, const QByteArray& body,
                                const QList<HttpHeader>& headers = {}) {
        streams.answer(stream, status, body, headers);
        record.status = status;
        record.bytesOut = body.size();
        count(*visitor, record);
    };
    // nghttp2 has checked the fields' syntax and the pseudo-fields a request needs.
    const bool upgrade = method == "CONNECT" && !protocol.isEmpty();
    if (!upgrade && !path.startsWith('/') && !(method == "OPTIONS" && path == "*")) {
        edgeAnswer(400, "This is not a request the edge can pass on: the target is not a path.\n");
        return;
    }
    if (!visitor->host.isEmpty() && host != visitor->host) {
        edgeAnswer(421, "This connection was made for another name.\n");
        return;
    }
    if (!admitToLink(visitor, host)) {
        edgeAnswer(429, "This link has too many visitors right now.\n");
        return;
    }
    const EdgeTarget target = lookup_(host);
    if (target.state == EdgeTarget::State::unknown) {
        edgeAnswer(404, "unknown link\n");
        return;
    }
    if (target.state == EdgeTarget::State::ended) {
        edgeAnswer(410, "This link has ended.\n", {{"x-skerrow-status", "ended"}});
        return;
    }
    // The scheme is always "https" here, since these streams come only over TLS.
    QList<HttpHeader> request = tunnelRequest(method, "https", host, path, upgrade ? protocol : "",
                                              fields, visitor->visitorAddress());
    // The origin hears the upgrade in HTTP/1.1, where a WebSocket needs a key; a client over
    // HTTP/2 sends none (RFC 8441), and the answer's accept value stays on this side.
    if (upgrade && !findHeader(request, "sec-websocket-key"))
        request.append({"sec-websocket-key", PublicNames::randomLabel().toLatin1().toBase64()});
    // The last argument is true when more will follow from the visitor: a body not yet ended, or
    // an upgraded connection's bytes.
    H2Stream* tunnel = hub_.openStream(target.tunnelId, request, upgrade || !endStream);
    if (!tunnel) {
        edgeAnswer(530, "The tunnel of this link is not connected.\n");
        return;
    }
    // The relay is parented to the visitor, so it goes with the connection; the record it finishes
    // with is counted like any other.
    auto* relay = new StreamRelay(streams.session(), stream, tunnel, upgrade, record, visitor);
    connect(relay, &StreamRelay::finished, this,
            [this, visitor](const ExchangeRecord& done) { count(*visitor, done); });
}

void PublicEdge::serve(VisitorConnection* visitor, const QString& host,
                       const HttpRequestHead& head) {
    const EdgeTarget target = lookup_(host);
    // The visitor is held weakly because `proceed` may run after a delay; one gone by then gets
    // nothing.
    const auto proceed = [this, visitor = QPointer<VisitorConnection>(visitor), host, head,
                          target](const std::optional<Fault>& fault) {
        if (!visitor)
            return;
        // A fault with a status answers in place of the link. A status of 0, as in a delay-only
        // fault, falls through to the link's state.
        if (fault && fault->status != 0) {
            answer(visitor, fault->status, fault->body);
            return;
        }
        switch (target.state) {
        case EdgeTarget::State::unknown:
            answer(visitor, 404, "unknown link\n");
            return;
        case EdgeTarget::State::ended:
            answer(visitor, 410, "This link has ended.\n", {{"x-skerrow-status", "ended"}});
            return;
        case EdgeTarget::State::active:
            deliver(visitor, host, target.tunnelId, head);
            return;
        }
    };
    if (!hooks_) {
        proceed(std::nullopt);
        return;
    }
    const std::optional<Fault> fault =
        hooks_->inspect(QStringLiteral("edge"), head, {}, visitor->visitorAddress());
    // A hang never calls `proceed`, so the request stays unanswered.
    if (fault && fault->hang)
        return;
    if (fault && fault->delaySeconds > 0) {
        // Seconds become milliseconds: a delay of 2 waits 2000 ms, then `proceed` runs with the
        // same fault.
        QTimer::singleShot(static_cast<int>(fault->delaySeconds * 1000), this,
                           [proceed, fault] { proceed(fault); });
        return;
    }
    proceed(fault);
}

void PublicEdge::deliver(VisitorConnection* visitor, const QString& host, const QString& tunnelId,
                         const HttpRequestHead& head) {
    // The upgrade protocol is the Upgrade header, trimmed and lowercased: "WebSocket " becomes
    // "websocket".
    const bool upgrade = visitor->requestIsUpgrade();
    const QList<HttpHeader> fields = tunnelRequest(
        head.method, secure_ ? "https" : "http", host, head.target,
        upgrade ? head.header("upgrade").value_or("").trimmed().toLower() : QByteArray(),
        head.headers, visitor->visitorAddress());
    H2Stream* stream = hub_.openStream(tunnelId, fields, upgrade || visitor->requestHasBody());
    if (!stream) {
        answer(visitor, 530, "The tunnel of this link is not connected.\n");
        return;
    }
    // From here the connection carries the request and its answer over the tunnel stream.
    visitor->forward(stream);
}

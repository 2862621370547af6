/*
 * Keeps the installs, links and held names of the service and connects them to the tunnel hub and
 * the public edge. The records live in state_, which is saved after each change. In a cluster,
 * state_ is consulted through the shared database whenever a tunnel id, host or install id is not
 * known locally. The hub asks this class whether a tunnel may connect, and the edge asks lookup
 * where a visitor's host leads. A timer runs sweep every sweepIntervalMs to end expired links and
 * remove those ended longer than the grace period.
 */
#include "server/LinkService.h"

#include "net/Log.h"
#include "net/SubscriberKey.h"
#include "server/PublicFace.h"
#include "server/PublicNames.h"
#include "server/SecretHash.h"
#include "server/SharedState.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QUuid>
#include <tuple>

namespace {

// Expired links are ended, and long-ended ones released, at this resolution.
constexpr int sweepIntervalMs = 200;

QString randomHex(int bytes) {
    // Each random byte becomes two hex characters, so randomHex(24) gives 48 characters.
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& c : raw)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

LinkService::LinkService(const ServiceOptions& options, QObject* parent)
    : QObject(parent), options_(options), state_(options.statePath, options.databaseUrl),
      hub_([this](const QString& tunnelId, const QString& secret) {
          // A tunnel id not known locally is fetched from the shared state first; the connection
          // is admitted only for a known, unrevoked install whose stored hash matches the secret.
          if (!state_.installByTunnel(tunnelId) && state_.shared())
              state_.shared()->fetch(SharedStateDatabase::Key::tunnelId, tunnelId);
          const InstallRecord* install = state_.installByTunnel(tunnelId);
          return install && !install->revoked && matchesHash(secret, install->secretHash);
      }),
      edge_([this](const QString& host) { return lookup(host); }, hub_) {
    edge_.setAccessLog(options.accessLog);
    sweepTimer_.setInterval(sweepIntervalMs);
    connect(&sweepTimer_, &QTimer::timeout, this, &LinkService::sweep);
    sweepTimer_.start();
}

void LinkService::setTestHooks(TestHooks* hooks) {
    hooks_ = hooks;
    edge_.setTestHooks(hooks);
}

void LinkService::restore() {
    if (const QString problem = state_.load(); !problem.isEmpty())
        logLine("state", problem);
    // Iterates over a copy of the keys because links are removed from the hash inside the loop.
    const QStringList hosts = state_.links.keys();
    for (const QString& host : hosts) {
        LinkRecord& link = state_.links[host];
        // A link with no edge port needs no listener; a link whose port cannot be reopened is
        // dropped.
        if (link.edgePort != 0 && !edge_.open(link.edgePort)) {
            logLine("state", QStringLiteral("link %1 lost its port; dropped").arg(host));
            state_.links.remove(host);
        }
    }
    // A held name's port stays open between its links; one its link holds is open already.
    for (const NameRecord& name : std::as_const(state_.names)) {
        if (name.edgePort != 0 && !state_.links.contains(name.host) && !edge_.open(name.edgePort))
            logLine("state", QStringLiteral("name %1 could not open its port %2")
                                 .arg(name.name)
                                 .arg(name.edgePort));
    }
    // Sweeping before saving ends links that expired while the service was down and removes any
    // past their grace, so they are not served as active.
    sweep();
    state_.save();
}

bool LinkService::listenTunnels(const QHostAddress& address, quint16 port,
                                const std::optional<QSslConfiguration>& tls) {
    return hub_.listen(address, port, tls);
}

QString LinkService::linkDomain() const {
    return isPublic() ? options_.domain : QStringLiteral("localhost");
}

// Active links give their install's tunnel id; ended links and held names between links give
// ended; an unknown host gives the default target.
EdgeTarget LinkService::lookup(const QString& host) const {
    auto it = state_.links.constFind(host);
    // Another node may have minted it since this one last read the shared state.
    if (it == state_.links.constEnd() && state_.shared() &&
        state_.shared()->fetch(SharedStateDatabase::Key::host, host))
        it = state_.links.constFind(host);
    // A held name between two of its links answers as its ended link did.
    if (it == state_.links.constEnd())
        return state_.names.contains(host) ? EdgeTarget{EdgeTarget::State::ended, {}}
                                           : EdgeTarget{};
    if (it->ended)
        return {EdgeTarget::State::ended, {}};
    // value() yields a default record for a missing install, and that record's tunnel id is empty.
    const InstallRecord install = state_.installs.value(it->installId);
    return {EdgeTarget::State::active, install.tunnelId};
}

LinkService::NewInstall LinkService::createInstall(const QString& device) {
    NewInstall install;
    // Only hashes of the token and the tunnel secret go into the stored record; the plain values
    // reach the caller in NewInstall. The install id is inst_ followed by 16 hex characters.
    install.token = randomHex(24);
    install.tunnelSecret = randomHex(32);
    install.record = InstallRecord{QStringLiteral("inst_") + randomHex(8),
                                   secretHash(install.token),
                                   QUuid::createUuid().toString(QUuid::WithoutBraces),
                                   secretHash(install.tunnelSecret),
                                   device,
                                   false};
    state_.installs.insert(install.record.installId, install.record);
    state_.save();
    return install;
}

const InstallRecord* LinkService::authenticate(const QByteArray& authorization) const {
    static const QByteArray prefix = "Bearer ";
    // The header must read "Bearer <installId>.<token>": "Bearer inst_ab.cd" gives install id
    // inst_ab and token cd.
    if (!authorization.startsWith(prefix))
        return nullptr;
    const QByteArray credential = authorization.mid(prefix.size());
    const qsizetype dot = credential.indexOf('.');
    // No dot (-1) and a dot at the start (0, an empty id) are both refused.
    if (dot <= 0)
        return nullptr;
    const QString installId = QString::fromUtf8(credential.left(dot));
    // An install registered through another node a moment ago is in the database already.
    if (!state_.installs.contains(installId) && state_.shared())
        state_.shared()->fetch(SharedStateDatabase::Key::installId, installId);
    const auto it = state_.installs.constFind(installId);
    if (it == state_.installs.constEnd() || it->revoked ||
        !matchesHash(QString::fromUtf8(credential.mid(dot + 1)), it->tokenHash))
        return nullptr;
    // The pointer refers into state_.installs and stays valid only while that hash is not
    // modified.
    return &*it;
}

void LinkService::deleteInstall(const QString& installId) {
    // The record is taken out first. Its links are then ended and its names released by install
    // id, and its tunnel is dropped, all before one save.
    const InstallRecord install = state_.installs.take(installId);
    endLinksOf(installId);
    releaseNamesOf(installId);
    hub_.dropTunnel(install.tunnelId);
    state_.save();
}

bool LinkService::revokeInstall(const QString& installId) {
    const auto it = state_.installs.find(installId);
    if (it == state_.installs.end())
        return false;
    // The record is kept but marked, so later authentication and tunnel checks both refuse it;
    // deleteInstall instead removes it.
    it->revoked = true;
    endLinksOf(installId);
    releaseNamesOf(installId);
    hub_.dropTunnel(it->tunnelId);
    state_.save();
    return true;
}

void LinkService::endLinksOf(const QString& installId) {
    // Leaves saving to the caller; an already ended link keeps its first end time.
    for (LinkRecord& link : state_.links) {
        if (link.installId == installId && !link.ended) {
            link.ended = true;
            link.endedAtMs = nowMs();
        }
    }
}

std::optional<quint16> LinkService::openEdgePort() {
    // With no port range configured, open(0) lets the system pick any free port.
    if (options_.edgePortMin == 0)
        return edge_.open(0);
    // The range is inclusive and counted in quint32, so a maximum of 65535 still ends the loop
    // where a quint16 would wrap; ports whose host hostTaken reports are passed over.
    for (quint32 p = options_.edgePortMin; p <= options_.edgePortMax; ++p) {
        const auto port = static_cast<quint16>(p);
        if (hostTaken(PublicEdge::hostFor(port)))
            continue;
        if (const auto opened = edge_.open(port))
            return opened;
    }
    return std::nullopt;
}

QString LinkService::newPublicHost() const {
    QString host;
    // There is no limit on the tries: the loop ends only when hostTaken reports the drawn host
    // free.
    do {
        host = PublicNames::randomLabel() + QLatin1Char('.') + options_.domain;
    } while (hostTaken(host));
    return host;
}

std::optional<LinkRecord> LinkService::mint(const QString& installId, qint64 port,
                                            const NameRecord* name) {
    LinkRecord link;
    // A held name supplies its host and port. A public service draws a fresh host under its domain
    // with no port of its own. A local one opens an edge port and derives the host from it, and
    // returns nothing only when no port can be opened.
    if (name) {
        link.host = name->host;
        link.edgePort = name->edgePort;
    } else if (isPublic()) {
        link.host = newPublicHost();
    } else {
        const std::optional<quint16> edgePort = openEdgePort();
        if (!edgePort)
            return std::nullopt;
        link.host = PublicEdge::hostFor(*edgePort);
        link.edgePort = *edgePort;
    }
    link.port = port;
    link.installId = installId;
    // The lifetime in seconds becomes milliseconds: with 3600 s, a link minted at time t expires
    // at t + 3,600,000 ms.
    link.expiresAtMs = nowMs() + static_cast<qint64>(options_.linkLifetimeSeconds * 1000);
    state_.links.insert(link.host, link);
    state_.save();
    logLine("links", QStringLiteral("minted %1 for port %2 of %3, expires in %4 s")
                         .arg(link.host)
                         .arg(port)
                         .arg(installId)
                         .arg(options_.linkLifetimeSeconds));
    return link;
}

bool LinkService::admitRegistration(const QHostAddress& address) {
    if (!isPublic())
        return true;
    // A cluster counts on every node together, in fixed windows of the shared state.
    if (SharedState* shared = state_.shared()) {
        // Every node counts under the same key for this address. A count that cannot be read
        // refuses the registration, and a count equal to the limit still admits.
        const std::optional<qint64> count =
            shared->database().count(QStringLiteral("registrations ") + SubscriberKey::of(address),
                                     AbuseLimits::registrationWindowMs);
        return count && *count <= AbuseLimits::registrationsPerAddressPerHour;
    }
    // Without shared state the limit is kept by registrations_ on this node alone.
    return registrations_.admit(address, nowMs());
}

bool LinkService::mayMint(const QString& installId) const {
    // Only a public service limits links, and it counts only links not yet ended.
    return !isPublic() || activeLinks(installId).size() < AbuseLimits::linksPerInstall;
}

QList<LinkRecord> LinkService::activeLinks(const QString& installId) const {
    QList<LinkRecord> out;
    for (const LinkRecord& link : state_.links) {
        if (link.installId == installId && !link.ended)
            out.append(link);
    }
    // Sorted by edge port, then host, so links without an edge port (0) come first in host order.
    std::sort(out.begin(), out.end(), [](const LinkRecord& a, const LinkRecord& b) {
        return std::tie(a.edgePort, a.host) < std::tie(b.edgePort, b.host);
    });
    return out;
}

bool LinkService::endLink(const QString& host, const QString& installId) {
    const auto it = state_.links.find(host);
    // An empty install id ends the link whatever its owner. An unknown host, a link already ended,
    // or another install's link gives false and changes nothing.
    if (it == state_.links.end() || it->ended ||
        (!installId.isEmpty() && it->installId != installId))
        return false;
    it->ended = true;
    it->endedAtMs = nowMs();
    state_.save();
    logLine("links", QStringLiteral("ended %1").arg(host));
    return true;
}

bool LinkService::dropTunnel(const QString& tunnelId) {
    // The connection is read before it is dropped, so the answer tells whether there was a live
    // tunnel to drop.
    const bool connected = hub_.isConnected(tunnelId);
    hub_.dropTunnel(tunnelId);
    return connected;
}

void LinkService::sweep() {
    const qint64 now = nowMs();
    const auto graceMs = static_cast<qint64>(options_.endedGraceSeconds * 1000);
    bool changed = false;
    const QStringList hosts = state_.links.keys();
    for (const QString& host : hosts) {
        LinkRecord& link = state_.links[host];
        if (!link.ended && link.expiresAtMs <= now) {
            link.ended = true;
            // An expired link counts as ended from its expiry, not from this sweep. So with 60 s
            // grace, a link found 90 s past expiry is ended and removed in the same pass.
            link.endedAtMs = link.expiresAtMs;
            changed = true;
            logLine("links", QStringLiteral("%1 expired").arg(host));
        }
        if (link.ended && link.endedAtMs + graceMs <= now) {
            // The port stays open while a held name owns this host, so the name keeps answering
            // between its links.
            if (link.edgePort != 0 && !state_.names.contains(host))
                edge_.close(link.edgePort);
            state_.links.remove(host);
            changed = true;
        }
    }
    // The state is written only when a link expired or was removed, not on every tick.
    if (changed)
        state_.save();
}

QString LinkService::tunnelEndpoint() const {
    // A configured endpoint overrides the derived one; otherwise the public API name or the
    // loopback address is paired with the hub's listening port.
    if (!options_.tunnelEndpoint.isEmpty())
        return options_.tunnelEndpoint;
    const QString host =
        isPublic() ? PublicFace::apiName(options_.domain) : QStringLiteral("127.0.0.1");
    return QStringLiteral("%1:%2").arg(host).arg(hub_.serverPort());
}

QJsonObject LinkService::credentialsFor(const NewInstall& install) const {
    QJsonObject credentials{{QStringLiteral("tunnelId"), install.record.tunnelId},
                            {QStringLiteral("secret"), install.tunnelSecret},
                            {QStringLiteral("endpoint"), tunnelEndpoint()}};
    // The public tunnel port speaks TLS: the client must dial it so.
    if (isPublic())
        credentials.insert(QStringLiteral("tls"), true);
    // The node list is added only when a provider has been set.
    if (nodeList_)
        credentials.insert(QStringLiteral("nodes"), nodeList_());
    return credentials;
}

QJsonObject LinkService::linkJson(const LinkRecord& link) const {
    // The URL scheme follows the service: https for a public domain, http for a local link.
    return {{QStringLiteral("host"), link.host},
            {QStringLiteral("port"), link.port},
            {QStringLiteral("expiresAt"), static_cast<double>(link.expiresAtMs)},
            {QStringLiteral("url"),
             (isPublic() ? QStringLiteral("https://") : QStringLiteral("http://")) + link.host}};
}

QJsonObject LinkService::snapshot() const {
    QJsonArray installs;
    // connected is read from the hub at the time of the call, so the snapshot reflects live
    // tunnels, not stored state.
    for (const InstallRecord& i : state_.installs) {
        installs.append(QJsonObject{{QStringLiteral("installId"), i.installId},
                                    {QStringLiteral("tunnelId"), i.tunnelId},
                                    {QStringLiteral("device"), i.device},
                                    {QStringLiteral("revoked"), i.revoked},
                                    {QStringLiteral("connected"), hub_.isConnected(i.tunnelId)}});
    }
    QJsonArray links;
    for (const LinkRecord& l : state_.links) {
        QJsonObject o = linkJson(l);
        o.insert(QStringLiteral("installId"), l.installId);
        o.insert(QStringLiteral("ended"), l.ended);
        links.append(o);
    }
    QJsonArray names;
    for (const NameRecord& n : state_.names) {
        QJsonObject o = nameJson(n);
        o.insert(QStringLiteral("installId"), n.installId);
        names.append(o);
    }
    return {{QStringLiteral("installs"), installs},
            {QStringLiteral("links"), links},
            {QStringLiteral("names"), names}};
}

QByteArray LinkService::metricsText() const {
    qsizetype active = 0;
    for (const LinkRecord& link : state_.links)
        active += link.ended ? 0 : 1;
    // Builds text in the Prometheus exposition format: each metric gets HELP and TYPE lines
    // followed by its samples.
    QByteArray out;
    const auto gauge = [&out](const char* name, const char* help, qint64 value) {
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " gauge\n" + name +
               ' ' + QByteArray::number(value) + '\n';
    };
    gauge("skerrow_tunnels_connected", "Tunnels with a live connection.", hub_.connectedCount());
    gauge("skerrow_installs", "Registered installs.", state_.installs.size());
    gauge("skerrow_links_active", "Links that serve visitors.", active);
    // Ended links are those still in the table that are not active, that is, links inside their
    // grace period.
    gauge("skerrow_links_ended", "Ended links still answering as ended.",
          state_.links.size() - active);
    gauge("skerrow_names_held", "Public names held for installs.", state_.names.size());
    const PublicEdge::Counts& counts = edge_.counts();
    // The figure is a pointer to member, so one loop writes requests, received bytes and sent
    // bytes from the same counts table.
    const auto counter = [&](const char* name, const char* help,
                             quint64 PublicEdge::Figures::*figure) {
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " counter\n";
        for (size_t source = 0; source < counts.size(); ++source) {
            const char* answeredBy = source == PublicEdge::tunnelSource ? "tunnel" : "edge";
            // Class index 0 is skipped, and each other index becomes a label such as 4xx, giving
            // lines like skerrow_edge_requests_total{answered_by="edge",class="4xx"} 12.
            for (size_t statusClass = 1; statusClass < counts[source].size(); ++statusClass) {
                out += QByteArray(name) + "{answered_by=\"" + answeredBy + "\",class=\"" +
                       QByteArray::number(statusClass) + "xx\"} " +
                       QByteArray::number(counts[source][statusClass].*figure) + '\n';
            }
        }
    };
    counter("skerrow_edge_requests_total", "Visitor requests, by who answered and status class.",
            &PublicEdge::Figures::requests);
    counter("skerrow_edge_received_bytes_total",
            "Request body bytes from visitors, by who answered and status class.",
            &PublicEdge::Figures::bytesIn);
    counter("skerrow_edge_sent_bytes_total",
            "Answer body bytes to visitors, by who answered and status class.",
            &PublicEdge::Figures::bytesOut);
    return out;
}

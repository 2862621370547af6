#pragma once

#include "server/AbuseLimits.h"
#include "server/PublicEdge.h"
#include "server/ServiceOptions.h"
#include "server/ServiceState.h"
#include "server/TestHooks.h"
#include "server/TunnelHub.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <variant>

// The service's model: installs, links and their lifetimes, with the edge and the tunnel hub
// kept in step. The API and the test controls both act through it.
class LinkService : public QObject {
    Q_OBJECT
public:
    explicit LinkService(const ServiceOptions& options, QObject* parent = nullptr);

    // Reads the saved state and reopens the edge ports of the links it holds; a problem with
    // the saved state is logged and the service starts empty.
    void restore();
    bool listenTunnels(const QHostAddress& address, quint16 port,
                       const std::optional<QSslConfiguration>& tls = std::nullopt);
    // Why the tunnel port could not be opened: the port taken, or a certificate OpenSSL refused.
    QString tunnelListenError() const { return hub_.errorString(); }
    void setTunnelTls(const QSslConfiguration& tls) { hub_.setTls(tls); }
    quint16 tunnelPort() const { return hub_.serverPort(); }

    // A new install, with its token and tunnel secret in clear for the one answer that hands
    // them out.
    struct NewInstall {
        InstallRecord record;
        QString token;
        QString tunnelSecret;
    };
    NewInstall createInstall(const QString& device);
    // The install named by an "Authorization" value, when it is known and not revoked.
    const InstallRecord* authenticate(const QByteArray& authorization) const;
    void deleteInstall(const QString& installId);
    bool revokeInstall(const QString& installId);

    // A new link, or nothing when no edge port could be opened. On a held name the link takes
    // the name's host.
    std::optional<LinkRecord> mint(const QString& installId, qint64 port,
                                   const NameRecord* name = nullptr);
    // Whether the public face may register one more install for this address now (counts it).
    bool admitRegistration(const QHostAddress& address);
    // Whether the install may hold one more live link.
    bool mayMint(const QString& installId) const;
    QList<LinkRecord> activeLinks(const QString& installId) const;
    // Ends an active link; with an install id only one of that install's links.
    bool endLink(const QString& host, const QString& installId = {});
    bool dropTunnel(const QString& tunnelId);

    // Names held for installs, across their links (LinkServiceNames.cpp).
    struct Refusal {
        int status = 0;
        QString message;
    };
    // A new random name for the install, or the readable one asked for (the install's own
    // again when it holds it already); why not otherwise.
    std::variant<NameRecord, Refusal> reserveName(const QString& installId,
                                                  const std::optional<QString>& readable);
    QList<NameRecord> namesOf(const QString& installId) const;
    // The install's name called `name`, when it holds it.
    std::optional<NameRecord> heldName(const QString& installId, const QString& name) const;
    // Whether a live link uses the host.
    bool isLive(const QString& host) const;
    // Gives the name up and ends its live link; false when the install holds no such name.
    bool releaseName(const QString& installId, const QString& name);
    QJsonObject nameJson(const NameRecord& name) const;

    // Whether links are names under a domain on the shared TLS port, not ports on loopback.
    bool isPublic() const { return !options_.domain.isEmpty(); }
    // The domain the links live under, as reported to new installs.
    QString linkDomain() const;
    // The edge, for the public face to hand visitors to.
    PublicEdge& edge() { return edge_; }
    TunnelHub& hub() { return hub_; }
    ServiceState& state() { return state_; }
    // Whether the state can be changed now: a node of a cluster cannot while its database is
    // out of reach.
    bool stateAvailable() const { return state_.isAvailable(); }
    // A cluster's nodes, handed to new installs with their credentials.
    void setNodeList(std::function<QString()> nodes) { nodeList_ = std::move(nodes); }
    QJsonObject credentialsFor(const NewInstall& install) const;
    QJsonObject linkJson(const LinkRecord& link) const;
    QJsonObject snapshot() const;
    // The figures of the metrics endpoint, in the Prometheus text format.
    QByteArray metricsText() const;

    // The local face's test controls; the public face has none.
    void setTestHooks(TestHooks* hooks);
    TestHooks* testHooks() const { return hooks_; }

private:
    void sweep();
    void endLinksOf(const QString& installId);
    void releaseNamesOf(const QString& installId);
    // The name held under this label, by whichever install.
    const NameRecord* findName(const QString& name) const;
    // Whether some link or name uses the host, ended links included.
    bool hostTaken(const QString& host) const;
    std::optional<quint16> openEdgePort();
    QString newPublicHost() const;
    QString tunnelEndpoint() const;
    EdgeTarget lookup(const QString& host) const;

    ServiceOptions options_;
    ServiceState state_;
    TestHooks* hooks_ = nullptr;
    std::function<QString()> nodeList_;
    TunnelHub hub_;
    PublicEdge edge_;
    QTimer sweepTimer_;
    AddressRateLimit registrations_{AbuseLimits::registrationsPerAddressPerHour,
                                    AbuseLimits::registrationWindowMs};
};

// The link service: install and links API, public edge, tunnel endpoint; on loopback with test
// controls, or with --domain as the public face on one TLS port.
#include "eventloop/EpollDispatcher.h"
#include "net/Log.h"
#include "server/ApiHandler.h"
#include "server/ClusterNode.h"
#include "server/LinkService.h"
#include "server/NodeDrain.h"
#include "server/PeerTls.h"
#include "server/PublicFace.h"
#include "server/ServiceOptions.h"
#include "server/SharedState.h"
#include "server/TlsCredentials.h"
#include "server/VisitorLimits.h"
#include "server/localface/ControlHandler.h"
#include "server/localface/LocalControls.h"
#include "system/DescriptorLimit.h"
#include "system/SignalPipe.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>

namespace {

// Set when a signal asked the service to stop before it serves (while it waits for its database).
bool stopRequested = false;

// Logs which listener could not start and why, then returns exit status 1, so each caller can hand
// that status straight back to main as its result.
int cannotListen(const char* what, const QString& reason) {
    logLine("service",
            QStringLiteral("cannot listen for the %1: %2").arg(QLatin1String(what), reason));
    return 1;
}

// The message carries the configured port and the service's own listen error; for example, tunnel
// port 443 logs "cannot listen for the tunnels: port 443: " followed by that error text.
int cannotListenForTunnels(const ServiceOptions& options, const LinkService& service) {
    return cannotListen(
        "tunnels",
        QStringLiteral("port %1: %2").arg(options.tunnelPort).arg(service.tunnelListenError()));
}

// SIGTERM (systemctl stop or restart, an upgrade) drains the node first; a second SIGTERM, or
// SIGINT, stops it at once.
void drainOnTerm(NodeDrain& drain) {
    // If the drain ends on its own, the event loop quits, exec returns, and main goes on to log
    // "stopped".
    QObject::connect(&drain, &NodeDrain::finished, qApp, &QCoreApplication::quit);
    // The first SIGTERM only starts the drain; after that, isStarted holds, so a later SIGTERM
    // skips waiting and quits the event loop at once.
    handleSignals({SIGTERM}, [&drain] {
        if (drain.isStarted())
            QCoreApplication::quit();
        else
            drain.start();
    });
}

// Prints one line to stdout and flushes it at once, so a process reading this output gets the
// ports without waiting for buffered output. The ports shown are the ones read back from the
// listeners, not the ones in the options.
void announce(const QString& ports) {
    const QByteArray line = QStringLiteral("skerrow-link-service ports %1\n").arg(ports).toLatin1();
    std::fputs(line.constData(), stdout);
    std::fflush(stdout);
}

// Serves on loopback only. The API, the test controls and the tunnels are opened in that order,
// and the first one that fails ends the run with status 1 before anything is announced.
int runLocal(const ServiceOptions& options, LinkService& service) {
    LocalControls controls;
    // The service gets a pointer to controls, which lives on this frame until exec returns.
    service.setTestHooks(&controls);
    SimpleHttpServer api{ApiHandler(service)};
    SimpleHttpServer control{ControlHandler(service, controls)};
    if (!api.listen(QHostAddress::LocalHost, options.apiPort))
        return cannotListen("API", api.errorString());
    if (!control.listen(QHostAddress::LocalHost, options.controlPort))
        return cannotListen("test controls", control.errorString());
    if (!service.listenTunnels(QHostAddress::LocalHost, options.tunnelPort))
        return cannotListenForTunnels(options, service);
    announce(QStringLiteral("api=%1 control=%2 tunnel=%3")
                 .arg(api.serverPort())
                 .arg(control.serverPort())
                 .arg(service.tunnelPort()));
    logLine("service", QStringLiteral("API on http://127.0.0.1:%1, test controls on port %2, "
                                      "tunnels on port %3")
                           .arg(api.serverPort())
                           .arg(control.serverPort())
                           .arg(service.tunnelPort()));
    // The local drain has no extra close step, so SIGTERM here only drains the hub and the edge.
    NodeDrain drain(service.hub(), service.edge(), {});
    drainOnTerm(drain);
    return QCoreApplication::exec();
}

// Starts this node's part in the cluster; nothing (with the reason logged) when it cannot.
std::unique_ptr<ClusterNode> joinCluster(const ServiceOptions& options, LinkService& service,
                                         const QHostAddress& address) {
    const PeerTlsFiles files{options.peerCertificatePath, options.peerKeyPath,
                             options.peerAuthorityPath};
    auto serverTls = peerServerContext(files);
    auto clientTls = peerClientContext(files);
    // The server context is checked before the client context. Only the first problem found is
    // logged, and the node then stays out of the cluster.
    for (const auto* context : {&serverTls, &clientTls}) {
        if (const auto* problem = std::get_if<QString>(context)) {
            logLine("cluster", *problem);
            return nullptr;
        }
    }
    auto cluster = std::make_unique<ClusterNode>(
        NodeRow{options.nodeName, options.nodeEndpoint, options.peerEndpoint}, service.state(),
        service.hub());
    // start gives back an optional problem; holding a value means the node did not start, and the
    // unique_ptr is dropped.
    if (const auto problem =
            cluster->start(address, options.peerPort, std::get<TlsContext>(serverTls),
                           std::get<TlsContext>(clientTls))) {
        logLine("cluster", *problem);
        return nullptr;
    }
    // The callback holds a plain pointer to the node that the returned unique_ptr owns; runPublic
    // keeps that unique_ptr until its event loop returns.
    service.setNodeList([node = cluster.get()] { return node->nodeList(); });
    cluster->settle();
    return cluster;
}

// The node's own figures beside the service's: the database, the other nodes, forwarding.
QByteArray clusterMetrics(const LinkService& service, const ClusterNode& cluster) {
    // Each figure adds a HELP line, a TYPE line and a value line, the value being the name, a
    // space and the number. For example, with two peers connected, the peers-up value line ends in
    // " 2".
    QByteArray out;
    const auto figure = [&out](const char* name, const char* type, const char* help, qint64 value) {
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' +
               name + ' ' + QByteArray::number(value) + '\n';
    };
    // Reported as 1 when stateAvailable answers true and 0 otherwise.
    figure("skerrow_database_up", "gauge", "Whether the shared state's database answers.",
           service.stateAvailable() ? 1 : 0);
    figure("skerrow_peers_known", "gauge", "Other nodes alive in the shared state.",
           cluster.peersKnown());
    figure("skerrow_peers_up", "gauge", "Other nodes this node is connected to.",
           cluster.peersUp());
    // The forwarding counts are cast to the qint64 that the figure helper takes.
    figure("skerrow_forwarded_requests_total", "counter",
           "Visitor requests carried to the node that holds their tunnel.",
           static_cast<qint64>(cluster.forwarded()));
    figure("skerrow_forwards_refused_total", "counter",
           "Forwarded requests refused: their tunnel is not on this node.",
           static_cast<qint64>(cluster.refusedForwards()));
    return out;
}

int runPublic(const ServiceOptions& options, LinkService& service) {
    // The credentials are loaded before anything listens. If they cannot be read, the run ends
    // with status 1 before the public face exists.
    const auto loaded = loadTlsCredentials(options.tlsCertificatePath, options.tlsKeyPath);
    if (const auto* problem = std::get_if<QString>(&loaded)) {
        logLine("tls", *problem);
        return 1;
    }
    PublicFace face(options.domain, ApiHandler(service), service.edge(),
                    std::get<QSslConfiguration>(loaded));
    // SIGHUP rereads the certificate: a renewal must not stop the service.
    handleSignals({SIGHUP}, [&face, &service, &options] {
        // On reload the face and the tunnel listener both get the new configuration. If reading it
        // fails, they keep the one they already had and only a log line records the failure.
        const auto reloaded = loadTlsCredentials(options.tlsCertificatePath, options.tlsKeyPath);
        if (const auto* problem = std::get_if<QString>(&reloaded)) {
            logLine("tls",
                    QStringLiteral("reload failed, keeping the old certificate: %1").arg(*problem));
            return;
        }
        face.setTls(std::get<QSslConfiguration>(reloaded));
        service.setTunnelTls(std::get<QSslConfiguration>(reloaded));
        logLine("tls", QStringLiteral("certificate reloaded"));
    });
    // An empty listen address means every interface.
    const QHostAddress address = options.listenAddress.isEmpty()
                                     ? QHostAddress(QHostAddress::Any)
                                     : QHostAddress(options.listenAddress);
    std::unique_ptr<ClusterNode> cluster;
    // A node set up for the cluster joins before the public face listens. If joining fails, the
    // run ends with status 1 instead of serving alone.
    if (options.isClusterNode() && !(cluster = joinCluster(options, service, address)))
        return 1;
    if (!face.listen(address, options.httpsPort, options.httpPort))
        return cannotListen("public face", face.errorString());
    // The tunnel listener uses the same TLS configuration that the public face was given.
    if (!service.listenTunnels(address, options.tunnelPort, std::get<QSslConfiguration>(loaded)))
        return cannotListenForTunnels(options, service);
    SimpleHttpServer metrics(
        [&service, &cluster](const HttpRequest& request, const HttpResponder& responder) {
            // /metrics adds the cluster figures only on a cluster node, and the content type is
            // the Prometheus text format, version 0.0.4.
            if (request.path() == "/metrics") {
                responder.respond(200,
                                  service.metricsText() +
                                      (cluster ? clusterMetrics(service, *cluster) : QByteArray()),
                                  {}, "text/plain; version=0.0.4");
            } else if (request.path() == "/healthz") {
                // A node that reaches neither its database nor every other node still serves,
                // but is worth a look.
                const bool database = service.stateAvailable();
                // Outside a cluster the peers always count as fine. In a cluster they count as
                // fine only when every known peer is up, so 2 of 3 up fails the check.
                const bool peers = !cluster || cluster->peersUp() == cluster->peersKnown();
                const QByteArray text =
                    cluster ? QStringLiteral("database %1\npeers %2 of %3 up\n")
                                  .arg(database ? QStringLiteral("up") : QStringLiteral("down"))
                                  .arg(cluster->peersUp())
                                  .arg(cluster->peersKnown())
                                  .toUtf8()
                            : QByteArray("ok\n");
                // The answer is 200 only when both the database and the peers hold. For example, a
                // node whose database is up with peers 2 of 3 gets 503 with the body "database
                // up\npeers 2 of 3 up\n".
                responder.respond(database && peers ? 200 : 503, text, {}, "text/plain");
            } else
                responder.respond(404, "not found\n", {}, "text/plain");
        });
    // A metrics port of 0 means the metrics listener is never opened.
    if (options.metricsPort != 0 && !metrics.listen(QHostAddress::LocalHost, options.metricsPort))
        return cannotListen("metrics", metrics.errorString());
    // The peer entry is announced as 0 when this node is not in a cluster.
    announce(QStringLiteral("https=%1 http=%2 tunnel=%3 metrics=%4 peer=%5")
                 .arg(face.httpsPort())
                 .arg(face.httpPort())
                 .arg(service.tunnelPort())
                 .arg(metrics.serverPort())
                 .arg(cluster ? cluster->peerPort() : 0));
    logLine("service", QStringLiteral("https://api.%1/ and https://*.%1/ on port %2, redirect on "
                                      "port %3, tunnels on port %4")
                           .arg(options.domain)
                           .arg(face.httpsPort())
                           .arg(face.httpPort())
                           .arg(service.tunnelPort()));
    // This step first closes the public face and then, on a cluster node, drains the cluster.
    NodeDrain drain(service.hub(), service.edge(), [&face, &cluster] {
        face.close();
        if (cluster)
            cluster->drain();
    });
    // On a cluster node the drain also takes into account what inFlightForPeers reports before it
    // finishes.
    if (cluster)
        drain.addWork([&cluster] { return cluster->inFlightForPeers(); });
    drainOnTerm(drain);
    return QCoreApplication::exec();
}

} // namespace

// The event dispatcher has to be installed before the application object is built, because the
// main thread's loop is created with the application.
int main(int argc, char** argv) {
    // Every socket in one epoll set: Qt's default loop polls them all and writes a descriptor
    // for each piece of posted work, several times per request.
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("skerrow-link-service"));
    // When parsing gives no options, the message is printed and the process exits. It goes to
    // stderr for a nonzero exit code and to stdout for zero, as with a help request.
    const ParsedServiceOptions parsed = parseServiceOptions(QCoreApplication::arguments());
    if (!parsed.options) {
        std::fputs(parsed.message.toLocal8Bit().constData(), parsed.exitCode ? stderr : stdout);
        return parsed.exitCode;
    }
    const ServiceOptions& options = *parsed.options;
    // The public face gives SIGHUP to the certificate reload; once listening, SIGTERM drains.
    handleSignals({SIGTERM, SIGINT, SIGHUP}, [] {
        // This first handler covers the time while restore waits for the database. runPublic and
        // runLocal then set their own handlers for SIGHUP and SIGTERM.
        stopRequested = true;
        QCoreApplication::quit();
    });
    // Every visitor and every tunnel holds a descriptor: take all the system allows, before the
    // edge derives its bound from it.
    const qint64 descriptors = DescriptorLimit::raise().value_or(DescriptorLimit::Raised{}).after;
    // If the limit cannot be raised, a default-constructed Raised supplies the count that is
    // logged.
    logLine("service", QStringLiteral("open file limit %1: up to %2 visitor connections")
                           .arg(descriptors)
                           .arg(VisitorLimits::connectionLimitFor(descriptors)));

    // restore runs before any listener opens. If a signal has set stopRequested by then, the
    // process exits with status 0 without serving.
    LinkService service(options);
    service.restore();
    if (stopRequested)
        return 0;
    // isPublic decides between the TLS public face and the loopback setup with test controls.
    const int code = service.isPublic() ? runPublic(options, service) : runLocal(options, service);
    logLine("service", QStringLiteral("stopped"));
    return code;
}

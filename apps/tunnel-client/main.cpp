// The local tunnel client: holds a named tunnel open to the local edge and hands every request
// of the tunnel to the one ingress service.
#include "eventloop/EpollDispatcher.h"
#include "net/Log.h"
#include "net/SimpleHttpServer.h"
#include "system/SignalPipe.h"
#include "tunnel-client/ClientArguments.h"
#include "tunnel-client/EdgeConnections.h"
#include "tunnel-client/TunnelConfig.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    // Every socket in one epoll set: Qt's default loop polls them all and writes a descriptor
    // for each piece of posted work, several times per request.
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
    // The epoll dispatcher is set before the application object exists, so the main thread's loop
    // uses it.
    QCoreApplication app(argc, argv);
    const ClientArguments arguments = parseClientArguments(QCoreApplication::arguments());
    // Without a config path the message is printed and the process exits: to stderr for a nonzero
    // exit code, to stdout for zero.
    if (!arguments.configPath) {
        std::fputs(arguments.message.toLocal8Bit().constData(),
                   arguments.exitCode ? stderr : stdout);
        return arguments.exitCode;
    }
    // If the config cannot be loaded, the problem is logged and the process exits with status 1
    // before any signal handler or listener is set up.
    const auto loaded = loadTunnelConfig(*arguments.configPath);
    if (const auto* problem = std::get_if<QString>(&loaded)) {
        logLine("config", *problem);
        return 1;
    }
    const TunnelConfig config = std::get<TunnelConfig>(loaded);
    // Each of the three signals quits at once; this client does no drain.
    handleSignals({SIGTERM, SIGINT, SIGHUP}, [] { QCoreApplication::quit(); });

    EdgeConnections edge(config);
    SimpleHttpServer metrics([&edge](const HttpRequest& request, const HttpResponder& responder) {
        // Only /ready is served; every other path gets 404.
        if (request.path() != "/ready") {
            responder.respond(404, "not found\n", {}, "text/plain");
            return;
        }
        const int ready = edge.readyCount();
        // The status is 200 while at least one edge connection is ready and 503 otherwise. With
        // none ready the body is {"status":503,"readyConnections":0}.
        const int status = ready > 0 ? 200 : 503;
        responder.respond(status,
                          QJsonDocument(QJsonObject{{QStringLiteral("status"), status},
                                                    {QStringLiteral("readyConnections"), ready}})
                              .toJson(QJsonDocument::Compact));
    });
    // If the metrics listener cannot open, the process exits with status 1 before the edge is
    // started.
    if (!metrics.listen(QHostAddress(config.metricsHost), config.metricsPort)) {
        logLine("metrics", QStringLiteral("cannot serve metrics on %1:%2: %3")
                               .arg(config.metricsHost)
                               .arg(config.metricsPort)
                               .arg(metrics.errorString()));
        return 1;
    }
    logLine("tunnel", QStringLiteral("starting tunnel %1; metrics on http://%2:%3/ready; ingress "
                                     "http://%4:%5")
                          .arg(config.tunnelId, config.metricsHost)
                          .arg(config.metricsPort)
                          .arg(config.originHost)
                          .arg(config.originPort));
    // The edge connections start only after the readiness endpoint is listening.
    edge.start();
    const int code = QCoreApplication::exec();
    logLine("tunnel", QStringLiteral("stopped"));
    return code;
}

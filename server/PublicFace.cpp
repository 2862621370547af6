/*
 * Serves the public HTTPS port and its plain HTTP redirect. The TLS listener reports each client
 * hello to route, which picks a path by server name: the API name is finished by secureWithQt and
 * handed to the API server once secured, and every other name goes to the edge. The API handler
 * wraps the given one and answers 421 to any request whose Host header names something other than
 * the API name, so SNI and Host must agree.
 */
#include "server/PublicFace.h"

#include "net/Log.h"
#include "server/PublicNames.h"

#include <QHostAddress>

PublicFace::PublicFace(const QString& domain, SimpleHttpServer::Handler api, PublicEdge& edge,
                       const QSslConfiguration& tls, QObject* parent)
    : QObject(parent), apiName_(apiName(domain)), tls_(tls),
      api_([name = apiName_, api = std::move(api)](const HttpRequest& request,
                                                   const HttpResponder& responder) {
          // The Host header is reduced by hostName first, so for domain example.org
          // "API.Example.org.:443" still matches "api.example.org"; a missing header becomes empty
          // and never matches.
          if (PublicNames::hostName(request.head.header("host").value_or("")) != name) {
              responder.respond(421, "This connection is for " + name.toLatin1() + ".\n", {},
                                "text/plain; charset=utf-8");
              return;
          }
          api(request, responder);
      }),
      edge_(edge), redirect_(domain) {
    connect(&tls_, &TlsListener::helloRead, this, &PublicFace::route);
    connect(&tls_, &TlsListener::secured, this,
            [this](QSslSocket* socket, const QString&) { api_.serve(socket); });
}

void PublicFace::setTls(const QSslConfiguration& tls) {
    tls_.setConfiguration(tls);
    // A problem with the new configuration is only logged; setTls reports no failure to its
    // caller.
    if (!tls_.problem().isEmpty())
        logLine("tls",
                QStringLiteral("the HTTPS port keeps its certificate: %1").arg(tls_.problem()));
}

bool PublicFace::listen(const QHostAddress& address, quint16 httpsPort, quint16 httpPort) {
    if (!tls_.problem().isEmpty()) {
        error_ = QStringLiteral("HTTPS port %1: %2").arg(httpsPort).arg(tls_.problem());
        return false;
    }
    if (!tls_.listen(address, httpsPort)) {
        error_ = QStringLiteral("HTTPS port %1: %2").arg(httpsPort).arg(tls_.errorString());
        return false;
    }
    // The redirect is told the port actually bound, so with an HTTPS port of 0 it still points at
    // the one the system picked.
    redirect_.setHttpsPort(tls_.serverPort());
    if (!redirect_.listen(address, httpPort)) {
        error_ = QStringLiteral("HTTP port %1: %2").arg(httpPort).arg(redirect_.errorString());
        return false;
    }
    return true;
}

void PublicFace::close() {
    tls_.closeAfterQueued();
    redirect_.close();
}

void PublicFace::route(qintptr descriptor, const QString& serverName, int msLeft) {
    // An empty server name, from a client that sent none, is not an address either, so it falls to
    // the last branch and reaches the edge with an empty name.
    if (serverName == apiName_)
        tls_.secureWithQt(descriptor, serverName, msLeft);
    else if (QHostAddress().setAddress(serverName))
        // A server name may not be an address; some clients send one anyway. It names no link,
        // so the Host header decides as for a client that sent no name.
        edge_.adopt(tls_.secureChannel(descriptor, &edge_), {});
    else
        edge_.adopt(tls_.secureChannel(descriptor, &edge_), serverName);
}

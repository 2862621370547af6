#pragma once

#include "net/SimpleHttpServer.h"
#include "server/HttpsRedirect.h"
#include "server/PublicEdge.h"
#include "server/TlsListener.h"

// The service as the internet sees it: one TLS port for every name under the domain, where
// `api.<domain>` is the REST API and every other name is a link on the edge, and a plain HTTP
// port that only redirects to HTTPS. The name comes from SNI and must agree with the Host header.
class PublicFace : public QObject {
    Q_OBJECT
public:
    PublicFace(const QString& domain, SimpleHttpServer::Handler api, PublicEdge& edge,
               const QSslConfiguration& tls, QObject* parent = nullptr);

    // Opens both ports; on failure the reason is in `errorString`.
    bool listen(const QHostAddress& address, quint16 httpsPort, quint16 httpPort);
    QString errorString() const { return error_; }
    quint16 httpsPort() const { return tls_.serverPort(); }
    quint16 httpPort() const { return redirect_.serverPort(); }
    // Takes no more connections; those open go on.
    void close();
    // New connections get the new certificate; open ones keep the one they started with.
    void setTls(const QSslConfiguration& tls);

    static QString apiName(const QString& domain) { return QStringLiteral("api.") + domain; }

private:
    void route(qintptr descriptor, const QString& serverName, int msLeft);

    QString apiName_;
    TlsListener tls_;
    SimpleHttpServer api_;
    PublicEdge& edge_;
    HttpsRedirect redirect_;
    QString error_;
};

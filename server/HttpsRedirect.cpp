/*
 * Accepts plain HTTP connections and answers each one once, with a redirect or an error, then
 * closes it. Every pending socket gets a RequestReader, and that reader's complete and failed
 * signals write the response. The socket deletes itself once disconnected.
 */
#include "server/HttpsRedirect.h"

#include "net/RequestReader.h"
#include "server/PublicNames.h"

#include <QTcpSocket>

namespace {

constexpr quint16 defaultHttpsPort = 443;

} // namespace

HttpsRedirect::HttpsRedirect(QString domain, QObject* parent)
    : QObject(parent), domain_(std::move(domain)) {
    connect(&server_, &QTcpServer::newConnection, this, &HttpsRedirect::accept);
}

bool HttpsRedirect::listen(const QHostAddress& address, quint16 port) {
    return server_.listen(address, port);
}

void HttpsRedirect::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto* reader = new RequestReader(socket, false);
        connect(reader, &RequestReader::complete, socket,
                [this, socket](const HttpRequestHead& head, const QByteArray&) {
                    const QString host = PublicNames::hostName(head.header("host").value_or(""));
                    // A host passes when it equals the domain or ends in a dot followed by the
                    // domain, so shop.d passes for domain d but shopd does not.
                    if (host != domain_ && !host.endsWith(QLatin1Char('.') + domain_)) {
                        socket->write(httpResponse(404, "unknown name\n"));
                        socket->disconnectFromHost();
                        return;
                    }
                    QByteArray location = "https://" + host.toLatin1();
                    if (httpsPort_ != defaultHttpsPort)
                        location += ':' + QByteArray::number(httpsPort_);
                    location += head.target.startsWith('/') ? head.target : "/";
                    socket->write(httpResponse(308, {}, {{"Location", location}}));
                    socket->disconnectFromHost();
                });
        connect(reader, &RequestReader::failed, socket, [socket](int status) {
            // Status 0 means there is nothing to answer, so the connection is dropped without a
            // response.
            if (status == 0) {
                socket->abort();
                return;
            }
            socket->write(httpResponse(status, reasonPhrase(status)));
            socket->disconnectFromHost();
        });
    }
}

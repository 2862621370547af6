/*
 * Runs a small HTTP server on top of RequestReader. Each accepted socket gets a reader with body
 * reading on, and the reader's result goes either to the handler together with an HttpResponder
 * bound to that socket, or becomes an immediate answer. A failure status of 0 aborts the socket,
 * and any other status is answered with its reason phrase as the body. Each socket deletes itself
 * once disconnected, and its reader goes with it as its child.
 */
#include "net/SimpleHttpServer.h"

#include "net/RequestReader.h"

QByteArray HttpRequest::path() const {
    const qsizetype query = head.target.indexOf('?');
    return query < 0 ? head.target : head.target.left(query);
}

void HttpResponder::respond(const QByteArray& wireBytes) const {
    // The QPointer is null once the socket is deleted, so a delayed answer after the client has
    // left does nothing.
    QTcpSocket* const socket = socket_.data();
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(wireBytes);
    // disconnectFromHost closes only after the written bytes have gone out, so the answer is sent
    // in full.
    socket->disconnectFromHost();
}

void HttpResponder::respond(int status, const QByteArray& body, const QList<HttpHeader>& headers,
                            const QByteArray& contentType) const {
    respond(httpResponse(status, body, headers, contentType));
}

SimpleHttpServer::SimpleHttpServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    connect(&server_, &QTcpServer::newConnection, this, &SimpleHttpServer::accept);
}

bool SimpleHttpServer::listen(const QHostAddress& address, quint16 port) {
    return server_.listen(address, port);
}

void SimpleHttpServer::accept() {
    // One newConnection signal may stand for several pending sockets, so all are taken.
    while (QTcpSocket* socket = server_.nextPendingConnection())
        serve(socket);
}

void SimpleHttpServer::serve(QTcpSocket* socket) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto* reader = new RequestReader(socket, true);
    connect(reader, &RequestReader::complete, this,
            [this, socket](const HttpRequestHead& head, const QByteArray& body) {
                handler_(HttpRequest{head, body, socket->peerAddress()}, HttpResponder(socket));
            });
    connect(reader, &RequestReader::failed, socket, [socket](int status) {
        if (status == 0)
            socket->abort();
        else
            HttpResponder(socket).respond(status, reasonPhrase(status), {}, "text/plain");
    });
}

#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <functional>
#include <optional>

// Where the crowd dials and what it trusts.
struct CrowdTarget {
    QHostAddress server;
    quint16 httpsPort = 443;
    quint16 tunnelPort = 0;
    QString domain;
    QString caFile;
    QSslConfiguration tls;
};

// A TLS connection from `source` (so the server counts it against that address) to `port`,
// asking for `serverName`; `onReady` runs once it is encrypted. The socket belongs to `owner`.
QSslSocket* dialFrom(const CrowdTarget& target, const QHostAddress& source, quint16 port,
                     const QString& serverName, QObject* owner,
                     const std::function<void(QSslSocket*)>& onReady);

// An HTTP/1.1 answer read from the start of `buffer`, once its head and its Content-Length body
// are all there.
struct CrowdAnswer {
    int status = 0;
    QByteArray body;
};
std::optional<CrowdAnswer> completeAnswer(const QByteArray& buffer);

// One request on a connection of its own; `done` gets the answer, or status 0 when the
// connection ended first.
void httpsExchange(const CrowdTarget& target, const QHostAddress& source, const QString& host,
                   const QByteArray& request, QObject* owner,
                   const std::function<void(const CrowdAnswer&)>& done);

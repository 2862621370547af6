#pragma once

#include <QList>
#include <QString>
#include <optional>

// A node of the service as a tunnel client dials it: its name (empty when not known yet, as for
// the address the credentials give) and its tunnel endpoint.
struct NodeEndpoint {
    QString node;
    QString host;
    quint16 port = 0;
    friend bool operator==(const NodeEndpoint&, const NodeEndpoint&) = default;
};

// "HOST:PORT" with a port from 1 to 65535; brackets around an IPv6 host are dropped.
std::optional<NodeEndpoint> parseEndpoint(const QString& text);
// The nodes' list as the greeting carries it: "name=host:port" joined by commas. Nothing when
// an entry does not parse.
std::optional<QList<NodeEndpoint>> parseNodeList(const QString& text);
QString formatNodeList(const QList<NodeEndpoint>& nodes);

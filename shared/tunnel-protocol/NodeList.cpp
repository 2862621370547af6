/*
 * Parses and formats the greeting's node list, entries "name=host:port" joined by commas, where an
 * IPv6 host is bracketed so its colons stay apart from the port.
 */
#include "tunnel-protocol/NodeList.h"

#include <QStringList>

std::optional<NodeEndpoint> parseEndpoint(const QString& text) {
    // The last colon splits off the port, so "[::1]:443" gives host ::1 and port 443; no colon, or
    // only one at the start, gives nothing.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        return std::nullopt;
    return NodeEndpoint{{}, host, static_cast<quint16>(value)};
}

std::optional<QList<NodeEndpoint>> parseNodeList(const QString& text) {
    QList<NodeEndpoint> nodes;
    // Empty entries, as from a trailing comma, are skipped, so an empty text gives an empty list;
    // any entry that does not parse fails the whole list.
    for (const QString& entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return std::nullopt;
        std::optional<NodeEndpoint> endpoint = parseEndpoint(entry.mid(equals + 1));
        if (!endpoint)
            return std::nullopt;
        endpoint->node = entry.left(equals);
        nodes.append(*endpoint);
    }
    return nodes;
}

QString formatNodeList(const QList<NodeEndpoint>& nodes) {
    QStringList entries;
    for (const NodeEndpoint& n : nodes) {
        const QString host = n.host.contains(QLatin1Char(':'))
                                 ? QLatin1Char('[') + n.host + QLatin1Char(']')
                                 : n.host;
        entries.append(QStringLiteral("%1=%2:%3").arg(n.node, host).arg(n.port));
    }
    return entries.join(QLatin1Char(','));
}

#include "ui/LinkLabel.h"

#include <QHostAddress>
#include <QUrl>

namespace LinkLabel {

QString distinctivePart(const QString& host) {
    const QUrl url(QStringLiteral("//") + host);
    const QString name = url.host();
    if (name.isEmpty())
        return host;
    // Every link on loopback shares the name: its port is what sets it apart.
    const bool loopback = name == QStringLiteral("localhost") || QHostAddress(name).isLoopback();
    if (loopback && url.port() > 0)
        return QStringLiteral(":") + QString::number(url.port());
    if (!QHostAddress(name).isNull())
        return host;
    // The service's domain is the same for every link; the first label is the link's own.
    return name.section(QLatin1Char('.'), 0, 0);
}

QString of(const QString& project, const QString& host) {
    const QString part = distinctivePart(host);
    return project.isEmpty() ? part : project + QStringLiteral(" · ") + part;
}

} // namespace LinkLabel

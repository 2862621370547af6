#pragma once

#include "platform/BuildProfile.h"
#include "router/RouteRule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <utility>

// One active public link, identified by its host.
struct ShareLink {
    ShareLink() = default;
    ShareLink(QString linkHost, qint64 appPort, QDateTime expiry, QString appProject,
              bool appHttps = false, QList<PathRoute> pathRoutes = {})
        : host(std::move(linkHost)), port(appPort), expiresAt(std::move(expiry)),
          project(std::move(appProject)), https(appHttps), paths(std::move(pathRoutes)) {}

    QString host;
    qint64 port = 0;
    QDateTime expiresAt;
    QString project;
    // The app serves HTTPS, as its row said when the link was made.
    bool https = false;
    // More apps behind the same address, by path prefix.
    QList<PathRoute> paths;

    friend bool operator==(const ShareLink&, const ShareLink&) = default;
};

// The public address of a host: the build profile's scheme, then the host.
inline QString publicURL(const QString& host) {
    return QString::fromLatin1(BuildProfile::publicScheme) + host;
}

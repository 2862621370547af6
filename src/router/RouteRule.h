#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <utility>

// A local app behind a link: its port on loopback, and whether it serves HTTPS there.
struct AppTarget {
    qint64 port = 0;
    bool https = false;

    friend bool operator==(const AppTarget&, const AppTarget&) = default;
};

// Requests under `prefix` (whole path segments, see PathRoutes.h) go to an app of their own.
struct PathRoute {
    QString prefix;
    qint64 port = 0;
    bool https = false;

    friend bool operator==(const PathRoute&, const PathRoute&) = default;
};

// One public host shared from one local port, and perhaps more apps under path prefixes. The
// tunnel supervisor hands the rules of all active links to LinkRouter::setRoutes.
struct RouteRule {
    RouteRule() = default;
    RouteRule(QString publicHost, qint64 appPort, bool appHttps = false,
              QList<PathRoute> pathRoutes = {})
        : host(std::move(publicHost)), port(appPort), https(appHttps),
          paths(std::move(pathRoutes)) {}

    QString host;
    qint64 port = 0;
    bool https = false;
    QList<PathRoute> paths;

    friend bool operator==(const RouteRule&, const RouteRule&) = default;
};

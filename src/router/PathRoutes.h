#pragma once

#include "router/RouteRule.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <utility>
#include <vector>

// Which app of a link serves a request: the app of the longest path prefix the request's target
// falls under, else the link's own app. A prefix matches whole segments: "/api" takes "/api",
// "/api/users" and "/api?q=1", not "/apiary". The target reaches the app unchanged.
namespace PathRoutes {

inline constexpr qsizetype maxPrefixLength = 256;
inline constexpr qsizetype maxPathsPerLink = 16;

// A prefix a link may carry: starts with "/", is more than "/", ends without "/", and holds only
// the printable ASCII of a path (no query, fragment or blank).
bool isValidPrefix(const QString& prefix);

bool isUnder(QByteArrayView target, QByteArrayView prefix);

// A link's apps as the router looks them up for each request.
class LinkApps {
public:
    LinkApps() = default;
    explicit LinkApps(const RouteRule& rule);

    AppTarget pick(QByteArrayView target) const;

private:
    AppTarget app_;
    // Longest prefix first, so the first match is the longest.
    std::vector<std::pair<QByteArray, AppTarget>> paths_;
};

} // namespace PathRoutes

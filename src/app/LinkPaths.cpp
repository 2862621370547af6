/*
 * Computes a link's new path list, or a refusal with status-line text, without touching any state.
 * with checks the prefix and port, replaces the route that has the same prefix, or else appends
 * one up to PathRoutes::maxPathsPerLink. without drops the routes whose prefix matches exactly.
 * parse splits command-line text such as "/api=8000" at its last '='.
 */
#include "app/LinkPaths.h"

#include "contract/Contract.h"
#include "router/PathRoutes.h"

#include <algorithm>

namespace LinkPaths {
namespace {

constexpr qint64 highestPort = 65535;

} // namespace

Refusal noLink(const QString& host) {
    return {Refusal::Kind::noLink, QStringLiteral("No link %1").arg(host)};
}

Refusal noApp(qint64 port) {
    return {Refusal::Kind::noApp, QStringLiteral("No app answers on port %1").arg(port)};
}

Outcome with(const QList<PathRoute>& paths, const PathRoute& path) {
    if (!PathRoutes::isValidPrefix(path.prefix))
        return Refusal{Refusal::Kind::badPrefix,
                       QStringLiteral("A path starts with \u201C/\u201D and names whole "
                                      "segments, like /api")};
    // The router's own ports would send a request round in a loop.
    if (path.port < 1 || path.port > highestPort || path.port == Contract::routerPort ||
        path.port == Contract::metricsPort)
        return noApp(path.port);
    QList<PathRoute> changed = paths;
    const auto same = std::find_if(changed.begin(), changed.end(), [&](const PathRoute& kept) {
        return kept.prefix == path.prefix;
    });
    // Replacing an existing prefix keeps the count unchanged, so it is allowed even when the list
    // is full.
    if (same != changed.end()) {
        *same = path;
        return changed;
    }
    // Only a new prefix can hit the limit.
    if (changed.size() >= PathRoutes::maxPathsPerLink)
        return Refusal{
            Refusal::Kind::tooMany,
            QStringLiteral("A link carries at most %1 paths").arg(PathRoutes::maxPathsPerLink)};
    changed.append(path);
    return changed;
}

Outcome without(const QList<PathRoute>& paths, const QString& prefix) {
    QList<PathRoute> changed = paths;
    const qsizetype removed =
        changed.removeIf([&](const PathRoute& kept) { return kept.prefix == prefix; });
    if (removed == 0)
        return Refusal{Refusal::Kind::noSuchPath,
                       QStringLiteral("The link has no path %1").arg(prefix)};
    return changed;
}

std::optional<std::pair<QString, qint64>> parse(const QString& text) {
    // Splitting at the last '=' means "/a=b=8000" gives prefix "/a=b" and port 8000. A result
    // below 1 rejects both "=8000", which has an empty prefix, and text with no '=' at all, where
    // the index is -1.
    const qsizetype equals = text.lastIndexOf(QLatin1Char('='));
    if (equals < 1)
        return std::nullopt;
    bool isNumber = false;
    // The conversion fails on an empty or non-numeric tail, such as "/api=" or "/api=x".
    const qint64 port = text.sliced(equals + 1).toLongLong(&isNumber);
    if (!isNumber || port < 1 || port > highestPort)
        return std::nullopt;
    return std::pair{text.first(equals), port};
}

} // namespace LinkPaths

/*
 * Checks and applies path routes, each a prefix sent to a local port, on shared links, and turns
 * LinkPaths refusals into control errors. cannotCarry checks a whole request before anything
 * changes: it adds each route in turn to a growing list through LinkPaths::with and asks whether
 * anything listens on its port. carry runs after a share has succeeded. It finds the link behind
 * the shared URL and adds the routes to it one by one through addPath. addPath and removePath go
 * through the app state and answer with the link's public URL.
 */
#include "app/AppState.h"
#include "app/LinkPaths.h"
#include "control/LinkOperations.h"
#include "control/PortListeners.h"

namespace {

// Only noLink and noApp get failures of their own; the other three kinds become the general
// failure. The refusal's text is kept in every case.
ControlError errorOf(const LinkPaths::Refusal& refusal) {
    switch (refusal.kind) {
    case LinkPaths::Refusal::Kind::noLink:
        return {ControlFailure::unknownLink, refusal.text};
    case LinkPaths::Refusal::Kind::noApp:
        return {ControlFailure::portNotRunning, refusal.text};
    case LinkPaths::Refusal::Kind::badPrefix:
    case LinkPaths::Refusal::Kind::tooMany:
    case LinkPaths::Refusal::Kind::noSuchPath:
        break;
    }
    return {ControlFailure::failed, refusal.text};
}

// Linear search; the first link whose public URL equals `url` gives the host.
std::optional<QString> hostOf(const QList<ShareLink>& links, const QString& url) {
    for (const ShareLink& link : links) {
        if (publicURL(link.host) == url)
            return link.host;
    }
    return std::nullopt;
}

} // namespace

std::optional<ControlError> LinkOperations::cannotCarry(const QList<PathRoute>& paths) {
    QList<PathRoute> checked;
    for (const PathRoute& path : paths) {
        // Each route is checked against the routes accepted before it in the same request, so
        // clashes within the request are caught as well.
        const LinkPaths::Outcome outcome = LinkPaths::with(checked, path);
        if (const auto* refusal = std::get_if<LinkPaths::Refusal>(&outcome))
            return errorOf(*refusal);
        // anyListens is also true when the kernel tables cannot be read, so an unreadable table
        // never refuses a route.
        if (!PortListeners::anyListens(path.port))
            return errorOf(LinkPaths::noApp(path.port));
        checked = std::get<QList<PathRoute>>(outcome);
    }
    return std::nullopt;
}

QCoro::Task<LinkOperations::Outcome> LinkOperations::carry(Outcome shared, QList<PathRoute> paths) {
    // A failed share, an empty route list or an unset state_ returns the share's outcome
    // untouched.
    if (shared.error || paths.isEmpty() || !state_)
        co_return shared;
    const std::optional<QString> host = hostOf(state().links(), shared.url);
    // A URL that matches no link skips the routes and still reports the share as it was.
    if (!host)
        co_return shared;
    // Routes are added in order and the first error ends the loop. Routes added before it are not
    // removed here.
    for (const PathRoute& path : paths) {
        QCoro::Task<Outcome> adding = addPath(*host, path.prefix, path.port);
        const Outcome added = co_await adding;
        if (added.error)
            co_return added;
    }
    co_return shared;
}

QCoro::Task<LinkOperations::Outcome> LinkOperations::addPath(QString host, QString prefix,
                                                             qint64 port) {
    QCoro::Task<std::optional<LinkPaths::Refusal>> adding =
        state().addPath(host, std::move(prefix), port);
    const std::optional<LinkPaths::Refusal> refusal = co_await adding;
    if (refusal)
        co_return Outcome{{}, errorOf(*refusal)};
    // state_ is checked again after the await, and its absence is reported as the host having no
    // link.
    if (!state_)
        co_return Outcome{{}, errorOf(LinkPaths::noLink(host))};
    co_return Outcome{publicURL(host), std::nullopt};
}

LinkOperations::Outcome LinkOperations::removePath(const QString& host, const QString& prefix) {
    if (const std::optional<LinkPaths::Refusal> refusal = state().removePath(host, prefix))
        return {{}, errorOf(*refusal)};
    return {publicURL(host), std::nullopt};
}

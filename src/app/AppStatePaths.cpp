/*
 * Edits the extra path routes a shared link carries and builds the route rule the tunnel uses for
 * a link. addPath and removePath find the link by host, ignoring case, and let LinkPaths compute
 * the new list or a refusal. Both then go through changePaths, which applies the list, logs it,
 * publishes it, saves it and syncs the tunnel. Every refusal passes through refusePath, which puts
 * its text on the status line. addPath may suspend while it probes the port on scanPool_, so it
 * looks the link up again afterwards.
 */
#include "app/AppState.h"
#include "app/LinkPaths.h"
#include "discovery/PageProbe.h"
#include "platform/StateLog.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

namespace {

std::optional<qsizetype> indexOf(const QList<ShareLink>& links, const QString& host) {
    for (qsizetype i = 0; i < links.size(); ++i) {
        if (links[i].host.compare(host, Qt::CaseInsensitive) == 0)
            return i;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<LinkPaths::Refusal>> AppState::addPath(QString host, QString prefix,
                                                                 qint64 port) {
    // Checked after each await: once the lifetime object is gone, the coroutine ends without
    // touching state.
    const QPointer<QObject> alive = lifetime_.get();
    // Checked before any probing, so a missing link never costs a request to the port.
    if (!indexOf(links_, host))
        co_return refusePath(LinkPaths::noLink(host));
    // Whether the app serves HTTPS: its row says so when discovery lists it; otherwise the page
    // probe asks it once, on the scan's worker, whose probes keep state of their own.
    std::optional<bool> https;
    if (const PortRow* row = firstRow(port)) {
        https = row->https;
    } else {
        QFuture<std::optional<bool>> asking =
            QtConcurrent::run(&scanPool_, [port]() -> std::optional<bool> {
                const auto page = PortScanner::httpGet(port);
                // No page on the port means no app, which leaves https empty and leads to the
                // noApp refusal below.
                if (!page)
                    return std::nullopt;
                return PortScanner::servesHttps(page->first);
            });
        https = co_await asking;
        // Ends with no refusal and no status text, since the state this would report to no longer
        // exists.
        if (!alive)
            co_return std::nullopt;
    }
    if (!https)
        co_return refusePath(LinkPaths::noApp(port));
    // The link may have gone while the app was asked.
    const std::optional<qsizetype> index = indexOf(links_, host);
    if (!index)
        co_return refusePath(LinkPaths::noLink(host));
    // The index from before the await could point at another link or past the end, so the fresh
    // one is used.
    co_return changePaths(*index, LinkPaths::with(links_[*index].paths, {prefix, port, *https}));
}

std::optional<LinkPaths::Refusal> AppState::removePath(const QString& host, const QString& prefix) {
    const std::optional<qsizetype> index = indexOf(links_, host);
    if (!index)
        return refusePath(LinkPaths::noLink(host));
    return changePaths(*index, LinkPaths::without(links_[*index].paths, prefix));
}

std::optional<LinkPaths::Refusal> AppState::changePaths(qsizetype index,
                                                        const LinkPaths::Outcome& outcome) {
    // On a refusal, the links stay as they were and only the status line changes.
    if (const auto* refusal = std::get_if<LinkPaths::Refusal>(&outcome))
        return refusePath(*refusal);
    // The list is copied and published whole rather than edited in place.
    QList<ShareLink> links = links_;
    links[index].paths = std::get<QList<PathRoute>>(outcome);
    const ShareLink& link = links[index];
    QStringList paths;
    for (const PathRoute& path : link.paths)
        paths.append(QStringLiteral("%1 to port %2").arg(path.prefix).arg(path.port));
    qCInfo(stateLog, "Link %s carries %s", qUtf8Printable(link.host),
           paths.isEmpty() ? "no paths" : qUtf8Printable(paths.join(QStringLiteral(", "))));
    publish(links_, std::move(links));
    saveLinks();
    syncTunnel();
    // Success clears any earlier refusal text from the status line.
    publish(statusMessage_, std::nullopt);
    return std::nullopt;
}

LinkPaths::Refusal AppState::refusePath(LinkPaths::Refusal refusal) {
    publish(statusMessage_, refusal.text);
    return refusal;
}

RouteRule AppState::routeOf(const ShareLink& link) const {
    // The discovered row's flag wins over the stored one; the stored flag is used only when no row
    // lists the port.
    const auto https = [this](qint64 port, bool known) {
        const PortRow* row = firstRow(port);
        return row ? row->https : known;
    };
    QList<PathRoute> paths = link.paths;
    for (PathRoute& path : paths)
        path.https = https(path.port, path.https);
    return {link.host, link.port, https(link.port, link.https), std::move(paths)};
}

/*
 * Derives the panel's view data from AppState: the header text and live indicator, one row model
 * per link and one per detected app, and a height estimate that decides scrolling. panelModel
 * calls linkRowModel once for each link, and both lean on the small predicates for each rule.
 */
#include "ui/PanelModel.h"

#include "app/AppState.h"
#include "ui/RowText.h"

namespace {

// Rough pixel heights for one link row, one app row and the fixed parts; estimatedHeight sums
// them.
constexpr int linkRowEstimate = 76;
constexpr int appRowEstimate = 50;
constexpr int fixedEstimate = 80;
// The visitors text when no visitors show: a single space, so the label is never empty.
const QString noVisitorsText = QStringLiteral(" ");

// Returns the first row on the port, or null when none; the pointer points into `rows`.
const PortRow* firstRow(const QList<PortRow>& rows, qint64 port) {
    for (const PortRow& row : rows) {
        if (row.port == port)
            return &row;
    }
    return nullptr;
}

} // namespace

// For example, configured with active links but the tunnel not ready gives "Connecting…";
// configured with only inactive links gives "Paused"; configured with no links gives an empty
// string.
QString statusText(const HeaderFacts& facts) {
    if (facts.configured) {
        if (facts.hasActiveLinks)
            return facts.tunnelReady ? QStringLiteral("Sharing")
                                     : QStringLiteral("Connecting\u2026");
        return facts.hasLinks ? QStringLiteral("Paused") : QString();
    }
    return facts.isProvisioning ? QStringLiteral("Starting\u2026") : QStringLiteral("Offline");
}

bool showsLiveIndicator(const HeaderFacts& facts) {
    return facts.hasActiveLinks && facts.tunnelReady;
}

// Waiting is checked first, so a waiting link whose app is down still shows as waiting.
LinkState linkState(bool waiting, bool appRunning, bool live) {
    if (waiting)
        return LinkState::waiting;
    if (!appRunning)
        return LinkState::notRunning;
    return live ? LinkState::live : LinkState::connecting;
}

bool shareSwitchEnabled(bool configured, bool isBusy) {
    return configured && !isBusy;
}

bool renewEnabled(bool isBusy, bool canRefresh) {
    return !isBusy && canRefresh;
}

// For example, 2 links and 3 apps give 76*2 + 50*3 + 80 = 382.
int estimatedHeight(qsizetype links, qsizetype rows) {
    return static_cast<int>(linkRowEstimate * links + appRowEstimate * rows + fixedEstimate);
}

bool contentScrolls(int estimatedHeight) {
    // A height equal to scrollHeight does not scroll.
    return estimatedHeight > scrollHeight;
}

LinkRowModel linkRowModel(const AppState& state, const ShareLink& link,
                          const VisitorsSource& visitors, const QDateTime& now) {
    LinkRowModel model;
    model.link = link;
    const bool live = state.liveHosts().contains(link.host);
    model.state = linkState(state.isWaiting(link), state.isAppRunning(link), live);
    model.visitorsText = noVisitorsText;
    switch (model.state) {
    case LinkState::waiting:
        model.stateText = QStringLiteral("Paused \u2014 another app on :%1").arg(link.port);
        // While waiting, visitors show only when the host is still live.
        if (live)
            model.visitorsText = visitorsLabel(visitors(link.host), now);
        break;
    case LinkState::notRunning:
        model.stateText = link.project + QStringLiteral(" not running");
        break;
    case LinkState::live:
        model.stateText = remaining(link.expiresAt, now) + QStringLiteral(" left");
        model.visitorsText = visitorsLabel(visitors(link.host), now);
        break;
    case LinkState::connecting:
        model.stateText = QStringLiteral("Connecting\u2026");
        break;
    }
    // The icon comes from the first app row on the link's port; with none, the model's default
    // stays.
    if (const PortRow* row = firstRow(state.rows(), link.port))
        model.icon = row->icon;
    model.copied = state.copiedHost() == link.host;
    model.renewEnabled = renewEnabled(state.isBusy(), state.canRefresh(link));
    return model;
}

PanelModel panelModel(const AppState& state, const VisitorsSource& visitors, const QDateTime& now) {
    const HeaderFacts facts{state.configured(), state.hasActiveLinks(), state.tunnelReady(),
                            !state.links().isEmpty(), state.isProvisioning()};
    PanelModel model;
    model.statusText = statusText(facts);
    model.liveIndicator = showsLiveIndicator(facts);
    model.configured = state.configured();
    // Shown only while a scan runs and no app has been found yet.
    model.lookingForApps = state.isScanning() && state.rows().isEmpty();
    model.isBusy = state.isBusy();
    for (const ShareLink& link : state.links())
        model.links.append(linkRowModel(state, link, visitors, now));
    for (const PortRow& row : state.rows()) {
        AppRowModel app;
        app.row = row;
        app.title = split(row.label).first;
        app.subtitle = appSubtitle(row.label, row.port, row.https);
        app.links = state.links(row.port);
        app.shared = !app.links.isEmpty();
        app.switchEnabled = shareSwitchEnabled(state.configured(), state.isBusy());
        model.apps.append(app);
    }
    model.statusMessage = state.statusMessage();
    return model;
}

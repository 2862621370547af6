/*
 * Checks the tray's tooltip text built from a PanelModel, and the tray menu's entries, the
 * callbacks each entry triggers, and how the menu changes when the model changes. Small helpers
 * build models for sharing, offline, no apps, still looking and named local apps. The menu reads
 * its model through a callback, so the tests change the captured model and call rebuild.
 */
#include "ui/PanelModel.h"
#include "ui/TrayMenu.h"
#include "ui/TrayTooltip.h"

#include <QAction>
#include <gtest/gtest.h>

namespace {

// The host is the project with ".example", the port 3000 and the expiry a fixed instant plus
// minutesLeft; stateText is copied as given and is what the tooltip quotes.
LinkRowModel linkRow(const char* project, qint64 minutesLeft, LinkState state, const char* text) {
    LinkRowModel row;
    row.link = {QString::fromLatin1(project) + QStringLiteral(".example"), 3000,
                QDateTime::fromSecsSinceEpoch(1'800'000'000).addSecs(minutesLeft * 60),
                QString::fromLatin1(project)};
    row.state = state;
    row.stateText = QString::fromUtf8(text);
    return row;
}

PanelModel sharing(QList<LinkRowModel> links, const char* header = "Sharing") {
    PanelModel model;
    model.statusText = QString::fromUtf8(header);
    model.configured = true;
    model.links = std::move(links);
    return model;
}

struct TooltipCase {
    const char* name;
    PanelModel model;
    const char* expected;
};

class Tooltip : public ::testing::TestWithParam<TooltipCase> {};

TEST_P(Tooltip, SaysTheHeadersState) {
    EXPECT_EQ(trayTooltip(GetParam().model), QString::fromUtf8(GetParam().expected));
}

PanelModel offline() {
    PanelModel model;
    model.statusText = QStringLiteral("Offline");
    model.statusMessage = QStringLiteral("Links unreachable \u2014 retrying");
    return model;
}

PanelModel noApps() {
    PanelModel model;
    model.configured = true;
    return model;
}

PanelModel localApps(const QList<const char*>& titles) {
    PanelModel model = noApps();
    for (const char* title : titles) {
        AppRowModel app;
        app.title = QString::fromLatin1(title);
        model.apps.append(app);
    }
    return model;
}

PanelModel looking() {
    PanelModel model = noApps();
    model.lookingForApps = true;
    return model;
}

// With several links the one ending soonest is named with its state text (storefront at 72 minutes
// beats notes at 200), and only a live link is named that way even though the count includes
// connecting ones; past three local apps the rest are counted as "and N more".
INSTANTIATE_TEST_SUITE_P(
    Tray, Tooltip,
    ::testing::Values(
        TooltipCase{"TwoLinksTheFirstToEnd",
                    sharing({linkRow("notes", 200, LinkState::live, "3h 20m left"),
                             linkRow("storefront", 72, LinkState::live, "1h 12m left")}),
                    "Skerrow \u00b7 Sharing 2 links: notes, storefront \u00b7 storefront 1h 12m "
                    "left"},
        TooltipCase{"OnlyLiveLinksCount",
                    sharing({linkRow("notes", 20, LinkState::connecting, "Connecting\u2026"),
                             linkRow("storefront", 72, LinkState::live, "1h 12m left")}),
                    "Skerrow \u00b7 Sharing 2 links: notes, storefront \u00b7 storefront 1h 12m "
                    "left"},
        TooltipCase{"OneLinkNamedOnce",
                    sharing({linkRow("storefront", 72, LinkState::live, "1h 12m left")}),
                    "Skerrow \u00b7 Sharing 1 link: storefront \u00b7 1h 12m left"},
        TooltipCase{"Connecting",
                    sharing({linkRow("notes", 20, LinkState::connecting, "Connecting\u2026")},
                            "Connecting\u2026"),
                    "Skerrow \u00b7 Connecting\u2026 1 link: notes"},
        TooltipCase{"OfflineWithTheStatusLine", offline(),
                    "Skerrow \u00b7 Offline\nLinks unreachable \u2014 retrying"},
        TooltipCase{"NoAppsFound", noApps(), "Skerrow \u00b7 No apps found"},
        TooltipCase{"StillLooking", looking(), "Skerrow \u00b7 Looking for apps\u2026"},
        TooltipCase{"OneLocalAppByName", localApps({"storefront"}),
                    "Skerrow \u00b7 1 local app: storefront"},
        TooltipCase{"ManyLocalAppsTheFirstByName",
                    localApps({"storefront", "notes", "api", "docs", "admin"}),
                    "Skerrow \u00b7 5 local apps: storefront, notes, api and 2 more"}),
    [](const auto& param) { return std::string(param.param.name); });

// Each link adds a copy entry and, when the request callbacks are set, a requests entry, between
// the global entries and "Stop all links".
TEST(TrayMenu, OffersThePanelTheRequestsEachLinkStopAllAndQuitAndCallsWhatWasChosen) {
    PanelModel model = sharing({linkRow("notes", 200, LinkState::live, "3h 20m left"),
                                linkRow("storefront", 72, LinkState::live, "1h 12m left")});
    QStringList called;
    TrayMenuActions chosen{
        [&] { called.append(QStringLiteral("open")); },
        [&](const ShareLink& link) { called.append(QStringLiteral("copy ") + link.host); },
        [&] { called.append(QStringLiteral("stop all")); },
        [&] { called.append(QStringLiteral("quit")); },
        [&] { called.append(QStringLiteral("requests")); },
        [&](const ShareLink& link) { called.append(QStringLiteral("requests ") + link.host); }};
    TrayMenu menu(chosen, [&] { return model; });
    const auto texts = [](const QMenu& shown) {
        QStringList list;
        for (QAction* action : shown.actions()) {
            if (!action->isSeparator())
                list.append(action->text());
        }
        return list;
    };
    EXPECT_EQ(texts(menu),
              (QStringList{QStringLiteral("Open Skerrow"), QStringLiteral("Requests"),
                           QStringLiteral("Copy notes link"), QStringLiteral("Requests for notes"),
                           QStringLiteral("Copy storefront link"),
                           QStringLiteral("Requests for storefront"),
                           QStringLiteral("Stop all links"), QStringLiteral("Quit Skerrow")}));
    // Triggering every action in menu order must call the callbacks in that same order, each
    // link's callbacks getting that link.
    for (QAction* action : menu.actions())
        action->trigger();
    EXPECT_EQ(called, (QStringList{QStringLiteral("open"), QStringLiteral("requests"),
                                   QStringLiteral("copy notes.example"),
                                   QStringLiteral("requests notes.example"),
                                   QStringLiteral("copy storefront.example"),
                                   QStringLiteral("requests storefront.example"),
                                   QStringLiteral("stop all"), QStringLiteral("quit")}));

    // Without the history's window the menu offers none of its entries.
    chosen.openRequests = {};
    chosen.openLinkRequests = {};
    TrayMenu plain(chosen, [&] { return model; });
    EXPECT_EQ(texts(plain),
              (QStringList{QStringLiteral("Open Skerrow"), QStringLiteral("Copy notes link"),
                           QStringLiteral("Copy storefront link"), QStringLiteral("Stop all links"),
                           QStringLiteral("Quit Skerrow")}));

    // Without links, and while an operation runs, there is nothing to stop.
    model.links.clear();
    // rebuild reads the model callback again; the count of 4 comes from actions(), which includes
    // separators.
    menu.rebuild();
    EXPECT_EQ(menu.actions().size(), 4);
    model = sharing({linkRow("notes", 200, LinkState::live, "3h 20m left")});
    // While busy the stop entry stays in the menu but is disabled.
    model.isBusy = true;
    menu.rebuild();
    const QList<QAction*> actions = menu.actions();
    const auto stopAll = std::find_if(actions.cbegin(), actions.cend(), [](const QAction* action) {
        return action->text() == QStringLiteral("Stop all links");
    });
    ASSERT_NE(stopAll, actions.cend());
    EXPECT_FALSE((*stopAll)->isEnabled());
}

} // namespace

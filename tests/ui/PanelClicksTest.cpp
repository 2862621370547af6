/*
 * Drives a MenuView built by the Panel fixture with simulated mouse events and checks, for a given
 * PanelModel, which operation each control calls and which controls are shown, enabled or elided.
 * Most tests start from sharingModel, change a field, build a Panel (which shows and rebuilds the
 * view), find children by object names such as "kind:key", click them and compare the Calls log
 * with expected strings. The rebuild tests rely on processEvents or QTRY macros to run queued
 * rebuilds. The quit test uses a TrayPanel with its own actions instead of the fixture.
 */
#include "PanelFixtures.h"
#include "platform/BuildProfile.h"
#include "support/Printers.h"
#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "ui/LinkLabel.h"
#include "ui/MenuView.h"
#include "ui/ShareSwitch.h"
#include "ui/TextButton.h"
#include "ui/TrayPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

// Each case pairs an object name with the single log line its click must leave; clearing the log
// first means an extra call shows up as a second entry. In sharingModel the app on port 4000 has
// no links, so its switch shares, while the app on 3000 is shared and is tried separately below.
TEST(PanelClicks, EachControlCallsItsOperation) {
    Panel panel(sharingModel());
    struct Case {
        const char* control;
        const char* call;
    };
    const Case cases[] = {
        {"shareSwitch:4000", "share 4000"},
        {"copyButton:shop-1.example.test", "copy shop-1.example.test"},
        {"renewButton:shop-1.example.test", "refresh shop-1.example.test"},
        {"hostLink:shop-1.example.test", "open shop-1.example.test"},
        {"requestsButton:shop-2.example.test", "requests shop-2.example.test"},
        {"requestsButton", "requests"},
        {"restartButton", "restart"},
        {"quitButton", "quit"},
    };
    for (const Case& c : cases) {
        panel.calls.log.clear();
        panel.click(QString::fromUtf8(c.control));
        EXPECT_EQ(panel.calls.log, QStringList{QString::fromUtf8(c.call)}) << c.control;
    }

    // Turning a shared app off stops each of its links in order; the operation itself drops the
    // ones after the first while it runs.
    panel.calls.log.clear();
    // The switch at 3000 is on because appModel marks an app shared whenever its link list is
    // non-empty, and that app holds shop-1 then shop-2.
    panel.click(QStringLiteral("shareSwitch:3000"));
    EXPECT_EQ(panel.calls.log, (QStringList{QStringLiteral("kill shop-1.example.test"),
                                            QStringLiteral("kill shop-2.example.test")}));
}

// With the fixture's actions every requests button shows, including the one for the not-running
// gone link; the second view still builds each button, so findChild finds it, but must keep it
// hidden.
TEST(PanelClicks, RequestsAreOfferedOnlyWithTheirOperation) {
    const QStringList buttons = {QStringLiteral("requestsButton"),
                                 QStringLiteral("requestsButton:shop-1.example.test"),
                                 QStringLiteral("requestsButton:gone.example.test")};
    Panel with(sharingModel());
    // Unlike the fixture, this view gets a default-constructed PanelActions, so none of the
    // request operations is assigned.
    MenuView without(PanelActions{}, [] { return sharingModel(); });
    without.show();
    // show comes before rebuildNow as in the Panel constructor; the coalescing test below expects
    // a closed view not to build.
    without.rebuildNow();
    for (const QString& button : buttons) {
        EXPECT_TRUE(with.shows(button)) << button.toStdString();
        const auto* hidden = without.findChild<QWidget*>(button);
        ASSERT_NE(hidden, nullptr) << button.toStdString();
        EXPECT_FALSE(hidden->isVisibleTo(&without)) << button.toStdString();
    }
}

TEST(PanelClicks, AClickThatSpansARebuildIsKept) {
    // The panel rebuilds on every change of the state; a press and its release must still reach
    // one and the same control, and the controls built anew are on screen at once.
    for (const char* control :
         {"quitButton", "shareSwitch:4000", "renewButton:shop-1.example.test"}) {
        Panel panel(sharingModel());
        // The button is used through the raw pointer; the guard only tells whether it still
        // lives, since each look through a QPointer may find it gone.
        QAbstractButton* const button = panel.find(QString::fromUtf8(control));
        ASSERT_NE(button, nullptr) << control;
        const QPointer<QAbstractButton> pressed = button;
        const QPoint middle = button->rect().center();
        QTest::mousePress(button, Qt::LeftButton, {}, middle);
        // Changing the status text makes the next build differ from the shown model, so the
        // scheduled rebuild has real work while the button is held.
        panel.model.statusText = QStringLiteral("Connecting\u2026");
        panel.view->scheduleRebuild();
        // Runs the queued rebuild between the press and the release.
        QCoreApplication::processEvents();
        ASSERT_FALSE(pressed.isNull()) << control << " was replaced while held";
        QTest::mouseRelease(button, Qt::LeftButton, {}, middle);
        // The release must fire the held button's click exactly once.
        EXPECT_EQ(panel.calls.log.size(), 1) << control;

        // Spins the event loop until the shown model carries the new text, so the rebuild is known
        // to have happened after the release.
        QTRY_COMPARE(panel.view->shownModel()->statusText, panel.model.statusText);
        EXPECT_FALSE(pressed.isNull()) << control;

        // rebuildNow with a changed state must leave the control visible at once, without waiting
        // for events; find looks the name up again, so this checks whichever widget now holds it.
        panel.model.statusText = QStringLiteral("Sharing");
        panel.view->rebuildNow();
        EXPECT_TRUE(panel.find(QString::fromUtf8(control))->isVisible()) << control;
    }
}

// Busy state with every switch and renew button disabled; each click is still sent so that any
// click reaching a disabled control would appear in the log.
TEST(PanelClicks, DisabledControlsCallNothing) {
    PanelModel model = sharingModel();
    model.isBusy = true;
    for (AppRowModel& app : model.apps)
        app.switchEnabled = false;
    for (LinkRowModel& link : model.links)
        link.renewEnabled = false;
    Panel panel(model);
    for (const char* control : {"shareSwitch:3000", "shareSwitch:4000"}) {
        EXPECT_FALSE(panel.find<ShareSwitch>(QString::fromUtf8(control))->isAvailable()) << control;
        panel.click(QString::fromUtf8(control));
    }
    EXPECT_FALSE(panel.find(QStringLiteral("renewButton:shop-1.example.test"))->isEnabled());
    panel.click(QStringLiteral("renewButton:shop-1.example.test"));
    EXPECT_TRUE(panel.calls.log.isEmpty()) << panel.calls.log.join(QLatin1Char(',')).toStdString();
    // Copy and the host link stay usable while an operation runs.
    panel.click(QStringLiteral("copyButton:shop-1.example.test"));
    // The log shows the host without the scheme because the fixture's openUrl strips it.
    panel.click(QStringLiteral("hostLink:gone.example.test"));
    EXPECT_EQ(panel.calls.log, (QStringList{QStringLiteral("copy shop-1.example.test"),
                                            QStringLiteral("open gone.example.test")}));
}

// Marking shop-1 copied swaps its copy icon to checkmark while shop-2 keeps doc.on.doc; switch
// tooltips name the action a click would take, using the app's label.
TEST(PanelClicks, RowsShowTheirStates) {
    PanelModel model = sharingModel();
    model.links[0].copied = true;
    Panel panel(model);
    EXPECT_TRUE(panel.find<ShareSwitch>(QStringLiteral("shareSwitch:3000"))->isOn());
    EXPECT_FALSE(panel.find<ShareSwitch>(QStringLiteral("shareSwitch:4000"))->isOn());
    EXPECT_EQ(panel.find<ShareSwitch>(QStringLiteral("shareSwitch:4000"))->toolTip(),
              QStringLiteral("Share blog"));
    EXPECT_EQ(panel.find<ShareSwitch>(QStringLiteral("shareSwitch:3000"))->toolTip(),
              QStringLiteral("Stop sharing shop"));
    EXPECT_EQ(panel.find<IconButton>(QStringLiteral("copyButton:shop-1.example.test"))->symbol(),
              QStringLiteral("checkmark"));
    EXPECT_EQ(panel.find<IconButton>(QStringLiteral("copyButton:shop-2.example.test"))->symbol(),
              QStringLiteral("doc.on.doc"));
    // gone was built with renewEnabled false in sharingModel.
    EXPECT_FALSE(panel.find(QStringLiteral("renewButton:gone.example.test"))->isEnabled());
    EXPECT_EQ(panel.find<QLabel>(QStringLiteral("headerState"))->text(), QStringLiteral("Sharing"));
    EXPECT_NE(panel.view->findChild<QWidget*>(QStringLiteral("liveIndicator")), nullptr);
}

// The first model sets only statusText and has no apps, so restart must be hidden, noApps shown,
// and neither the live indicator nor a visible "Active" label present.
TEST(PanelClicks, FooterAndSectionsFollowTheState) {
    PanelModel offline;
    offline.statusText = QStringLiteral("Offline");
    Panel panel(offline);
    EXPECT_FALSE(panel.shows(QStringLiteral("restartButton")));
    EXPECT_TRUE(panel.shows(QStringLiteral("quitButton")));
    EXPECT_TRUE(panel.shows(QStringLiteral("noApps")));
    EXPECT_FALSE(panel.shows(QStringLiteral("liveIndicator")));
    const auto labels = panel.view->findChildren<QLabel*>();
    const bool showsActive = std::any_of(labels.cbegin(), labels.cend(), [&](const QLabel* l) {
        return l->text() == QStringLiteral("Active") && l->isVisibleTo(panel.view.get());
    });
    EXPECT_FALSE(showsActive);

    // Configured, but the Restart operation is not there: no button for it.
    PanelModel configured = offline;
    configured.configured = true;
    // false makes the fixture leave restart unassigned in its actions.
    Panel withoutRestart(configured, false);
    EXPECT_FALSE(withoutRestart.shows(QStringLiteral("restartButton")));

    PanelModel looking = offline;
    // While looking for apps the lookingForApps message replaces noApps.
    looking.lookingForApps = true;
    Panel scanning(looking);
    EXPECT_TRUE(scanning.shows(QStringLiteral("lookingForApps")));
    EXPECT_FALSE(scanning.shows(QStringLiteral("noApps")));
}

// Eight apps alone fit, nine scroll, and two links with five apps scroll as well, so links take
// more room than apps. Where a scroll area exists its height must be 480, and the view is 340 wide
// in every case.
TEST(PanelClicks, ContentScrollsAboveTheThreshold) {
    struct Case {
        int links;
        int apps;
        bool scrolls;
    };
    for (const Case c : {Case{0, 8, false}, Case{0, 9, true}, Case{2, 5, true}}) {
        PanelModel model;
        model.configured = true;
        for (int i = 0; i < c.links; ++i) {
            // Hosts h0.test, h1.test and so on, all live on port 3000 under project shop.
            model.links.append(linkModel(
                shareLink(QStringLiteral("h%1.test").arg(i).toUtf8().constData(), 3000, "shop"),
                LinkState::live));
        }
        for (int i = 0; i < c.apps; ++i)
            model.apps.append(appModel(appRow(3000 + i, "app"), {}));
        Panel panel(model);
        auto* scroll = panel.view->findChild<QScrollArea*>(QStringLiteral("contentScroll"));
        EXPECT_EQ(scroll != nullptr, c.scrolls) << c.links << "/" << c.apps;
        if (scroll) {
            EXPECT_EQ(scroll->height(), 480);
        }
        EXPECT_EQ(panel.view->width(), 340);
    }
}

// Three lines of message must show as two: one newline left and the third line dropped.
TEST(PanelClicks, StatusLineKeepsTwoLines) {
    PanelModel model;
    model.statusMessage = QStringLiteral("first\nsecond\nthird");
    Panel panel(model);
    auto* status = panel.view->findChild<QLabel*>(QStringLiteral("statusLine"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text().count(QLatin1Char('\n')), 1);
    EXPECT_FALSE(status->text().contains(QStringLiteral("third")));
}

// One link waits on port 65535 with a long state text; the other has a host and a state too long
// to fit.
TEST(PanelClicks, LinkTextsUseTheRowsWidth) {
    const ShareLink paused = shareLink("paused.example.test", 65535, "shop");
    const ShareLink stopped = shareLink(
        "a-very-long-host-name-that-cannot-fit-beside-its-buttons.example.test", 3000, "shop");
    PanelModel model;
    model.configured = true;
    model.links = {linkModel(paused, LinkState::waiting),
                   linkModel(stopped, LinkState::notRunning)};
    model.links[0].stateText = QStringLiteral("Paused \u2014 another app on :65535");
    model.links[1].stateText =
        QStringLiteral("a-project-with-a-name-far-too-long-for-any-panel not running");
    Panel panel(model);
    // The buttons sit beside the host only: a paused link's state shows whole.
    const auto* state = panel.find<ElidedLabel>(QStringLiteral("linkState:paused.example.test"));
    ASSERT_NE(state, nullptr);
    // shownText equal to text means nothing was elided.
    EXPECT_EQ(state->shownText(), state->text());
    // A state too long even for the full width is cut in the middle, keeping its end.
    const auto* cut = panel.find<ElidedLabel>(QStringLiteral("linkState:") + stopped.host);
    EXPECT_NE(cut->shownText(), cut->text());
    EXPECT_TRUE(cut->shownText().endsWith(QStringLiteral(" not running")))
        << cut->shownText().toStdString();

    // A cut host shows its whole address as its tooltip.
    auto* host = panel.find<TextButton>(QStringLiteral("hostLink:") + stopped.host);
    ASSERT_NE(host->shownText(), host->text());
    // A ToolTip help event at the button's centre makes it show its tooltip, read back through
    // QToolTip::text; hideText clears it so later tests start without one.
    QHelpEvent help(QEvent::ToolTip, host->rect().center(),
                    host->mapToGlobal(host->rect().center()));
    QApplication::sendEvent(host, &help);
    EXPECT_EQ(QToolTip::text(), QString::fromLatin1(BuildProfile::publicScheme) + stopped.host);
    QToolTip::hideText();
}

// A row names its project and the part of the address that sets the link apart, not a host name
// cut to "localh…:39883"; the whole address is its tooltip.
TEST(PanelClicks, LinkRowsNameTheProjectAndTheAddressesOwnPart) {
    struct Case {
        const char* project;
        const char* host;
        const char* shown;
    };
    // Loopback hosts in any form reduce to the port after the project; a public host keeps its
    // first label; an empty project leaves only that label; a numeric non-loopback address keeps
    // host and port.
    const std::vector<Case> cases = {
        {"shop", "localhost:39883", "shop · :39883"},
        {"shop", "127.0.0.1:39883", "shop · :39883"},
        {"shop", "[::1]:8080", "shop · :8080"},
        {"storefront", "brave-otter-42.skerrow.dev", "storefront · brave-otter-42"},
        {"", "brave-otter-42.skerrow.dev", "brave-otter-42"},
        {"api", "192.0.2.7:8080", "api · 192.0.2.7:8080"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinkLabel::of(QString::fromUtf8(c.project), QString::fromUtf8(c.host)),
                  QString::fromUtf8(c.shown))
            << c.host;

    const ShareLink link = shareLink("localhost:39883", 3000, "storefront");
    PanelModel model;
    model.configured = true;
    model.links = {linkModel(link, LinkState::live)};
    Panel panel(model);
    auto* host = panel.find<TextButton>(QStringLiteral("hostLink:") + link.host);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->shownText(), QStringLiteral("storefront · :39883"));
    // The tooltip is the whole address, the public scheme followed by the host.
    EXPECT_EQ(host->toolTip(), QString::fromLatin1(BuildProfile::publicScheme) + link.host);
    // A screen reader hears the row's words, then the whole address.
    EXPECT_EQ(host->accessibleName(), QStringLiteral("storefront · :39883 — ") +
                                          QString::fromLatin1(BuildProfile::publicScheme) +
                                          link.host);
}

// The build function counts calls: five schedules and a processEvents while closed build nothing,
// show builds once, and five more schedules while open coalesce into one more build, making two.
TEST(PanelClicks, RebuildsAreCoalescedAndWaitWhileClosed) {
    int builds = 0;
    PanelModel model;
    MenuView view(PanelActions{}, [&] {
        ++builds;
        return model;
    });
    // Closed: changes only mark the panel stale.
    for (int i = 0; i < 5; ++i)
        view.scheduleRebuild();
    QCoreApplication::processEvents();
    EXPECT_EQ(builds, 0);
    view.show();
    EXPECT_EQ(builds, 1);
    for (int i = 0; i < 5; ++i)
        view.scheduleRebuild();
    QCoreApplication::processEvents();
    EXPECT_EQ(builds, 2);

    // An unchanged state keeps the widgets on screen untouched; a changed one updates them.
    const QWidget* before = view.findChild<QLabel*>(QStringLiteral("headerState"));
    // Rebuilding an unchanged model must keep the same headerState label object.
    view.rebuildNow();
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("headerState")), before);
    model.statusText = QStringLiteral("Paused");
    view.rebuildNow();
    QCoreApplication::processEvents();
    auto* state = view.findChild<QLabel*>(QStringLiteral("headerState"));
    // A changed state still updates that same label in place, with the new text.
    ASSERT_EQ(state, before);
    EXPECT_EQ(state->text(), QStringLiteral("Paused"));
}

// The quit action records whether the view is visible at the moment it runs; tray is assigned
// after construction because the lambda needs the panel it is passed to.
TEST(PanelClicks, QuitHidesThePanelBeforeTheLinksEnd) {
    // Quitting waits for the links to end: the panel must be gone by then, not frozen open.
    std::optional<bool> openAtQuit;
    const TrayPanel* tray = nullptr;
    PanelActions actions;
    actions.quit = [&] { openAtQuit = tray->view().isVisible(); };
    TrayPanel panel(actions, [] { return PanelModel{}; });
    tray = &panel;
    panel.open();
    ASSERT_TRUE(panel.view().isVisible());
    auto* quit = panel.view().findChild<QAbstractButton*>(QStringLiteral("quitButton"));
    ASSERT_NE(quit, nullptr);
    QTest::mouseClick(quit, Qt::LeftButton, {}, quit->rect().center());
    // Waits in the event loop, since quit may run after the click returns.
    QTRY_VERIFY(openAtQuit.has_value());
    EXPECT_FALSE(*openAtQuit);
}

} // namespace

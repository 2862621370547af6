/*
 * Checks the panel as assistive tools and the keyboard see it. It covers the names, roles, states
 * and descriptions of controls, focus order under Tab and the arrow keys, what Return, Enter,
 * Space and assistive actions call, and the focus ring at opening. It also checks that the
 * switches keep a 3:1 contrast against their card in light and dark palettes. Each test builds a
 * Panel from a model, finds controls by object names of the form kind:key, and reads the
 * operations asked for in panel.calls.log. Changing panel.model and calling rebuildNow shows how
 * the widgets already found follow a new state.
 */
#include "PanelFixtures.h"
#include "support/Printers.h"
#include "ui/LoadingSpinner.h"
#include "ui/PanelStyle.h"
#include "ui/RippleIndicator.h"
#include "ui/ShareSwitch.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <cmath>
#include <gtest/gtest.h>

namespace {

QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

TEST(PanelAccess, TheShareSwitchIsACheckableControlNamedAfterItsApp) {
    Panel panel(sharingModel());
    struct Case {
        const char* control;
        const char* name;
        bool checked;
    };
    // Switches are named after their app, keyed by port, and only the shared app's switch is
    // checked. The link buttons are named after the host and never checked.
    const Case cases[] = {
        {"shareSwitch:3000", "Share shop", true},
        {"shareSwitch:4000", "Share blog", false},
        {"copyButton:shop-1.example.test", "Copy URL of shop-1.example.test", false},
        {"renewButton:shop-1.example.test", "New URL for shop-1.example.test", false},
        {"requestsButton:shop-1.example.test", "Requests for shop-1.example.test", false},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* face = accessible(panel.find(QString::fromUtf8(c.control)));
        ASSERT_NE(face, nullptr) << c.control;
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(c.name)) << c.control;
        EXPECT_EQ(face->state().checked, c.checked) << c.control;
    }
    QAccessibleInterface* toggle = accessible(panel.find(QStringLiteral("shareSwitch:4000")));
    // A checkable button: a toggle button to assistive tools, described by what it does rather
    // than by its name again.
    EXPECT_TRUE(toggle->state().checkable);
    EXPECT_EQ(toggle->role(), QAccessible::Button);
    EXPECT_EQ(toggle->text(QAccessible::Description),
              QStringLiteral("Gives blog a public web address that anyone with the link can "
                             "open; switching it off ends the link."));

    // Shared now: the same control, checked, under the same name.
    panel.model.apps[1].links = {shareLink("blog-1.example.test", 4000, "blog")};
    panel.model.apps[1].shared = true;
    panel.view->rebuildNow();
    // The toggle's interface was read before the rebuild, so this shows that the same switch now
    // reports checked.
    EXPECT_TRUE(toggle->state().checked);
    EXPECT_EQ(toggle->text(QAccessible::Name), QStringLiteral("Share blog"));
    // A click asks for the change and leaves the position to the state.
    panel.click(QStringLiteral("shareSwitch:4000"));
    // The model still says shared, so the switch stays on until the model changes.
    EXPECT_TRUE(panel.find<ShareSwitch>(QStringLiteral("shareSwitch:4000"))->isOn());
}

TEST(PanelAccess, TextsReadAsTextAndIndicatorsAreHidden) {
    PanelModel model = sharingModel();
    Panel panel(model);
    QAccessibleInterface* visitors =
        accessible(panel.find<QWidget>(QStringLiteral("visitors:shop-1.example.test")));
    EXPECT_EQ(visitors->role(), QAccessible::StaticText);
    EXPECT_EQ(visitors->text(QAccessible::Name), QStringLiteral("No visitors yet"));

    PanelModel looking;
    // While looking for apps, the panel shows a "lookingForApps" row with its own spinner.
    looking.lookingForApps = true;
    Panel scanning(looking);
    // These are the ripple in the panel, the spinner in shop-2's link row, and the spinner shown
    // while looking for apps.
    const QList<QWidget*> indicators = {
        panel.view->findChild<RippleIndicator*>(),
        panel.find<QWidget>(QStringLiteral("linkRow:shop-2.example.test"))
            ->findChild<LoadingSpinner*>(),
        scanning.find<QWidget>(QStringLiteral("lookingForApps"))->findChild<LoadingSpinner*>(),
    };
    for (QWidget* indicator : indicators) {
        ASSERT_NE(indicator, nullptr);
        ASSERT_TRUE(indicator->isVisible());
        // Shown on screen, yet marked invisible to assistive tools.
        EXPECT_TRUE(accessible(indicator)->state().invisible);
    }
}

TEST(PanelAccess, KeysMoveTheFocusAndActivate) {
    Panel panel(sharingModel());
    QWidget* focus = panel.view->focusWidget();
    ASSERT_NE(focus, nullptr) << "nothing has the focus when the panel opens";
    EXPECT_EQ(focus, panel.find(QStringLiteral("hostLink:shop-1.example.test")));
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(panel.view->focusWidget(), key);
        return panel.view->focusWidget()->objectName().toStdString();
    };
    // Traced: hostLink, then Tab to copy, Down to renew, Up back to copy, and Backtab back to
    // hostLink.
    EXPECT_EQ(press(Qt::Key_Tab), "copyButton:shop-1.example.test");
    EXPECT_EQ(press(Qt::Key_Down), "renewButton:shop-1.example.test");
    EXPECT_EQ(press(Qt::Key_Up), "copyButton:shop-1.example.test");
    EXPECT_EQ(press(Qt::Key_Backtab), "hostLink:shop-1.example.test");

    struct Case {
        const char* control;
        Qt::Key key;
        const char* call;
    };
    const Case cases[] = {
        {"copyButton:shop-1.example.test", Qt::Key_Return, "copy shop-1.example.test"},
        {"shareSwitch:4000", Qt::Key_Enter, "share 4000"},
        {"shareSwitch:4000", Qt::Key_Space, "share 4000"},
        {"quitButton", Qt::Key_Return, "quit"},
    };
    for (const Case& c : cases) {
        // Focused as the keyboard would, and the log is cleared so only this key's call counts.
        // Enter and Space both act on the switch.
        panel.find(QString::fromUtf8(c.control))->setFocus(Qt::TabFocusReason);
        panel.calls.log.clear();
        press(c.key);
        EXPECT_EQ(panel.calls.log, QStringList{QString::fromUtf8(c.call)}) << c.control;
    }
}

TEST(PanelAccess, AToggledSwitchKeepsTheFocusWhileItsOperationRuns) {
    Panel panel(sharingModel());
    auto* toggle = panel.find<ShareSwitch>(QStringLiteral("shareSwitch:4000"));
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        toggle->setFocus(Qt::TabFocusReason);
        panel.calls.log.clear();
        QTest::keyClick(toggle, key);
        ASSERT_EQ(panel.calls.log, QStringList{QStringLiteral("share 4000")});

        // The operation runs: no switch can act until it ends.
        for (AppRowModel& app : panel.model.apps)
            app.switchEnabled = false;
        panel.view->rebuildNow();
        // The rebuild must not take the focus from the disabled switch it was on.
        EXPECT_EQ(panel.view->focusWidget(), toggle) << "lost after " << key;
        EXPECT_TRUE(accessible(toggle)->state().disabled);
        QTest::keyClick(toggle, key);
        // The second key press on the disabled switch adds nothing, so the log still holds only
        // the first call.
        EXPECT_EQ(panel.calls.log, QStringList{QStringLiteral("share 4000")});

        for (AppRowModel& app : panel.model.apps)
            app.switchEnabled = true;
        panel.view->rebuildNow();
        // Once re-enabled, the same switch still has the focus for the next key.
        EXPECT_EQ(panel.view->focusWidget(), toggle);
        EXPECT_FALSE(accessible(toggle)->state().disabled);
    }
}

TEST(PanelAccess, TabFollowsTheFooterAsShown) {
    Panel panel(sharingModel());
    QWidget* restart = panel.find(QStringLiteral("restartButton"));
    QWidget* requests = panel.find(QStringLiteral("requestsButton"));
    QWidget* quit = panel.find(QStringLiteral("quitButton"));
    // These checks make sure the footer really lies left to right, which is the order Tab must
    // follow.
    ASSERT_LT(restart->x(), requests->x());
    ASSERT_LT(requests->x(), quit->x());
    restart->setFocus(Qt::TabFocusReason);
    QTest::keyClick(restart, Qt::Key_Tab);
    EXPECT_EQ(panel.view->focusWidget(), requests);
    QTest::keyClick(requests, Qt::Key_Tab);
    EXPECT_EQ(panel.view->focusWidget(), quit);
}

TEST(PanelAccess, TheControlFocusedAtOpeningShowsItsRing) {
    PanelModel model = sharingModel();
    // With no links, the first focusable controls are the switches.
    model.links.clear();
    // Not yet usable: the focus starts at the first switch that is.
    model.apps.prepend(appModel(appRow(2000, "docs"), {}, false));
    Panel panel(model);
    panel.view->activateWindow();
    // The window must be active for the focus, and its ring, to show.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.view.get()));
    QWidget* focused = panel.view->focusWidget();
    ASSERT_EQ(focused, panel.find(QStringLiteral("shareSwitch:3000")));
    EXPECT_TRUE(PanelStyle::showsFocusRing(*focused));
    // The pointer takes over: no ring is left behind.
    panel.click(QStringLiteral("shareSwitch:4000"));
    EXPECT_FALSE(PanelStyle::showsFocusRing(*panel.view->focusWidget()));
}

// A screen reader's own action on a control does what a click does: the switch's toggle asks
// for the share and leaves the position to the state, the buttons' press calls their operation.
TEST(PanelAccess, AssistiveActionsCallTheControlsOperation) {
    // A bound on how long the animated press may take before its click arrives.
    constexpr int actionWaitMs = 2000;
    Panel panel(sharingModel());
    struct Case {
        const char* control;
        const char* call;
    };
    const Case cases[] = {
        {"shareSwitch:4000", "share 4000"},
        {"copyButton:shop-1.example.test", "copy shop-1.example.test"},
        {"quitButton", "quit"},
    };
    for (const Case& c : cases) {
        QAccessibleActionInterface* actions =
            accessible(panel.find(QString::fromUtf8(c.control)))->actionInterface();
        ASSERT_NE(actions, nullptr) << c.control;
        ASSERT_FALSE(actions->actionNames().isEmpty()) << c.control;
        panel.calls.log.clear();
        // Each control's first action stands for what a screen reader would trigger.
        actions->doAction(actions->actionNames().constFirst());
        // A press is animated: the click follows a moment later.
        const QStringList expected{QString::fromUtf8(c.call)};
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel.calls.log == expected; }, actionWaitMs))
            << c.control << ": " << panel.calls.log.join(u',').toStdString();
    }
    // The action only asked for the share, so the switch stays off while the model is unchanged.
    EXPECT_FALSE(panel.find<ShareSwitch>(QStringLiteral("shareSwitch:4000"))->isOn());
}

// The rendered pixels of `widget` within the panel, with what lies behind it.
QImage rendered(const Panel& panel, const QWidget* widget) {
    // The area is grabbed from the whole panel, so the card behind the switch shows around it.
    const QRect area(widget->mapTo(panel.view.get(), QPoint()), widget->size());
    return panel.view->grab(area).toImage();
}

// Relative luminance as WCAG defines it: each sRGB channel is linearised (divided by 12.92 at or
// below 0.03928, else raised to 2.4), then weighted 0.2126, 0.7152 and 0.0722. White gives 1 and
// black gives 0.
double luminance(QRgb pixel) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) +
           0.0722 * channel(qBlue(pixel));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Always at least 1. Black against white gives (1 + 0.05) / (0 + 0.05) = 21, and two equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast of the control's ink against the card right beside it.
double inkContrast(const QImage& image) {
    // The corner pixel is taken as the card colour.
    const QRgb card = image.pixel(0, 0);
    // Starting at 1, the ratio of a colour with itself, so an image of only card colour gives 1.
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrast(image.pixel(x, y), card));
    }
    return best;
}

TEST(PanelAccess, SwitchesStandOutFromTheirCard) {
    // 3:1 for the parts that show a control and its state.
    constexpr double least = 3.0;
    // Saved so the light palette can be restored for the tests that follow.
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        if (dark)
            QApplication::setPalette(darkPalette());
        PanelModel model = sharingModel();
        // An app whose switch cannot be used, checked both for contrast and for its tooltip.
        model.apps.append(appModel(appRow(6000, "off"), {}, false));
        Panel panel(model);
        // Off, and off while it cannot be used.
        for (const char* control : {"shareSwitch:4000", "shareSwitch:6000"}) {
            const double ratio =
                inkContrast(rendered(panel, panel.find(QString::fromUtf8(control))));
            EXPECT_GE(ratio, least) << control << (dark ? " dark" : " light");
        }
        const QWidget* disabled = panel.find(QStringLiteral("shareSwitch:6000"));
        EXPECT_EQ(disabled->toolTip(), QStringLiteral("Available once connected"));
    }
    QApplication::setPalette(light);
}

} // namespace

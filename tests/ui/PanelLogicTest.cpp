/*
 * Checks the panel's pure decision functions against tables of inputs and expected results: header
 * text and live dot from HeaderFacts, link row states and which controls are enabled, the height
 * estimate and when it scrolls, where the popup lands beside a tray icon, status messages cut to
 * two lines, and fonts scaled from the application font. Each table row carries its expected
 * value, and its text or name is streamed into the failure message so a broken row can be found.
 * The font test changes the application-wide font and sets it back before its weight checks.
 */
#include "support/Printers.h"
#include "ui/PanelModel.h"
#include "ui/PanelStyle.h"
#include "ui/PopupPlacement.h"
#include "ui/TextLines.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <gtest/gtest.h>

namespace {

// The rows show that the live indicator follows hasActiveLinks and tunnelReady together rather
// than the header text: the last row is live while it says Offline, and a ready tunnel without
// active links is not live.
TEST(PanelLogic, HeaderStateText) {
    struct Case {
        HeaderFacts facts;
        const char* text;
        bool live;
    };
    // configured, hasActiveLinks, tunnelReady, hasLinks, isProvisioning
    const Case cases[] = {
        {{true, true, true, true, false}, "Sharing", true},
        {{true, true, false, true, false}, "Connecting\u2026", false},
        {{true, false, true, true, false}, "Paused", false},
        {{true, false, false, true, true}, "Paused", false},
        {{true, false, true, false, false}, "", false},
        {{false, false, false, false, true}, "Starting\u2026", false},
        {{false, false, false, false, false}, "Offline", false},
        // Without an install the links do not matter.
        {{false, true, true, true, false}, "Offline", true},
    };
    for (const Case& c : cases) {
        // For the row expecting an empty text the streamed message is empty too, so a failure
        // there shows only the values.
        EXPECT_EQ(statusText(c.facts), QString::fromUtf8(c.text)) << c.text;
        EXPECT_EQ(showsLiveIndicator(c.facts), c.live) << c.text;
    }
}

// Waiting wins over both other flags, a stopped link is notRunning whatever live says, and a
// running link is live or connecting by the third flag.
TEST(PanelLogic, LinkRowStatesAndEnabling) {
    struct StateCase {
        bool waiting;
        bool running;
        bool live;
        LinkState state;
    };
    const StateCase states[] = {
        {true, true, true, LinkState::waiting},      {true, true, false, LinkState::waiting},
        {false, false, true, LinkState::notRunning}, {false, true, true, LinkState::live},
        {false, true, false, LinkState::connecting},
    };
    for (const StateCase& c : states) {
        EXPECT_EQ(linkState(c.waiting, c.running, c.live), c.state)
            << c.waiting << c.running << c.live;
    }

    // shareSwitchEnabled is true only for (true, false) of the three pairs tried; renewEnabled
    // only for (false, true).
    EXPECT_TRUE(shareSwitchEnabled(true, false));
    EXPECT_FALSE(shareSwitchEnabled(true, true));
    EXPECT_FALSE(shareSwitchEnabled(false, false));
    EXPECT_TRUE(renewEnabled(false, true));
    EXPECT_FALSE(renewEnabled(true, true));
    EXPECT_FALSE(renewEnabled(false, false));
}

// The table fits 80 plus 76 per link plus 50 per row, e.g. 2 links and 5 rows give 80 + 152 + 250
// = 482; 480 still fits without scrolling while 482 scrolls.
TEST(PanelLogic, HeightEstimateDecidesScrolling) {
    struct Case {
        qsizetype links;
        qsizetype rows;
        int height;
        bool scrolls;
    };
    const Case cases[] = {
        {0, 0, 80, false}, {0, 8, 480, false}, {0, 9, 530, true},
        {2, 5, 482, true}, {1, 6, 456, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(estimatedHeight(c.links, c.rows), c.height) << c.links << "/" << c.rows;
        EXPECT_EQ(contentScrolls(c.height), c.scrolls) << c.height;
    }
}

// Where the popup lands for a tray icon at `icon`, on a screen whose free area is `available`.
struct PopupCase {
    const char* name;
    // Icon geometry as x, y, width, height; an empty rect stands for a tray that reports none.
    QRect icon;
    QRect available;
    // The panel's top-left corner.
    QPoint expected;
};

TEST(PanelLogic, PopupSitsNextToTheIconInsideTheFreeArea) {
    const QSize panel(340, 300);
    // Far off every screen, so any case that used the click instead of the icon would fail.
    const QPoint click(5000, 5000);
    // Traced for the first rows: the icon centre 1012 minus half the 340 width gives x 842, and y
    // is the icon's bottom plus a 4 px gap or the area's top, whichever is lower (28 here, 30 for
    // an icon ending at 26). Near the right edge x stops at 1920 - 8 - 340 = 1572, and on a bottom
    // panel y is the icon top 1056 less the gap, capped at the area bottom 1052, minus 300 = 752.
    const PopupCase cases[] = {
        {"top panel, icon in the middle", {1000, 0, 24, 24}, {0, 28, 1920, 1052}, {842, 28}},
        {"top panel, icon at the right edge", {1890, 2, 24, 24}, {0, 28, 1920, 1052}, {1572, 30}},
        {"bottom panel", {1890, 1056, 24, 24}, {0, 0, 1920, 1052}, {1572, 752}},
        {"left panel", {4, 500, 24, 24}, {32, 0, 1888, 1080}, {32, 362}},
        {"right panel", {1892, 900, 24, 24}, {0, 0, 1888, 1080}, {1548, 762}},
        {"icon inside an unreserved top bar", {600, 2, 20, 20}, {0, 0, 1280, 800}, {440, 26}},
        {"icon inside an unreserved bottom bar", {600, 780, 20, 20}, {0, 0, 1280, 800}, {440, 476}},
        {"second screen, top panel", {2500, 0, 24, 24}, {1920, 28, 1280, 996}, {2342, 28}},
        {"panel taller than the area starts at its top",
         {100, 0, 24, 24},
         {0, 28, 800, 200},
         {8, 28}},
        {"right panel, icon at the bottom keeps off the corner",
         {1892, 1050, 24, 24},
         {0, 0, 1888, 1080},
         {1548, 772}},
        {"panel wider than the area starts at its left",
         {100, 0, 24, 24},
         {0, 28, 300, 800},
         {0, 28}},
    };
    // A panel taller or wider than the area starts at the area's top or left edge instead of being
    // centred or kept 8 px in.
    for (const PopupCase& c : cases)
        EXPECT_EQ(popupPosition(c.icon, click, c.available, panel), c.expected) << c.name;

    // Trays that do not tell where the icon is: the click stands in for it.
    EXPECT_EQ(popupPosition(QRect(), QPoint(1700, 10), QRect(0, 28, 1920, 1052), panel),
              QPoint(1530, 28));
}

// The window is 368 by 328, the card plus the shadow on each side; centred on the top-middle icon
// it starts at 1012 - 184 = 828, and at the right edge it ends exactly at 1920 with the card 14 px
// in.
TEST(PanelLogic, PopupShadowTakesThePlaceOfGapAndMarginButNeverCoversTheIcon) {
    const QSize card(340, 300);
    const QMargins shadow(14, 10, 14, 18);
    // Sizes the window as the card plus the shadow margins, which is what popupPosition receives
    // here.
    const QSize window = card.grownBy(shadow);
    const QPoint click(5000, 5000);
    const PopupCase cases[] = {
        {"top panel, icon in the middle", {1000, 0, 24, 24}, {0, 28, 1920, 1052}, {828, 28}},
        {"top panel, icon at the right edge", {1890, 2, 24, 24}, {0, 28, 1920, 1052}, {1552, 28}},
        {"unreserved top bar", {600, 2, 20, 20}, {0, 0, 1280, 800}, {426, 22}},
        {"bottom panel, icon at the left edge", {2, 1056, 24, 24}, {0, 0, 1920, 1052}, {0, 724}},
        {"left panel", {4, 500, 24, 24}, {32, 0, 1888, 1080}, {32, 348}},
        {"right panel, icon at the bottom", {1892, 1050, 24, 24}, {0, 0, 1888, 1080}, {1520, 752}},
    };
    for (const PopupCase& c : cases) {
        const QPoint at = popupPosition(c.icon, click, c.available, window, shadow);
        EXPECT_EQ(at, c.expected) << c.name;
        // Even its transparent shadow stays off the icon and inside the area.
        const QRect placed(at, window);
        // The shadow replaces the 4 px gap only up to the icon: under the unreserved bar the
        // window starts at the icon's bottom, 22.
        EXPECT_FALSE(placed.intersects(c.icon)) << c.name;
        EXPECT_TRUE(c.available.contains(placed)) << c.name;
        // The card keeps at least a plain panel's margin from the screen's left and right.
        const QRect shown = placed.marginsRemoved(shadow);
        // The 8 px is the margin a plain panel keeps, as in the first table's right-edge case.
        EXPECT_GE(std::min(shown.left() - c.available.left(), c.available.right() - shown.right()),
                  8)
            << c.name;
    }
}

// Explicit newlines count as lines, and anything past the second line is dropped with an ellipsis
// ending the second; a long single paragraph wraps and is cut the same way.
TEST(PanelLogic, StatusMessageKeepsAtMostTwoLines) {
    const QFont font = QApplication::font();
    const int width = 308;
    EXPECT_EQ(clampToLines(QStringLiteral("Link expired"), font, width, 2),
              QStringLiteral("Link expired"));
    const QString two = clampToLines(QStringLiteral("one\ntwo"), font, width, 2);
    EXPECT_EQ(two, QStringLiteral("one\ntwo"));
    const QString three = clampToLines(QStringLiteral("one\ntwo\nthree"), font, width, 2);
    EXPECT_EQ(three.count(QLatin1Char('\n')), 1) << three.toStdString();
    EXPECT_TRUE(three.startsWith(QStringLiteral("one\ntwo"))) << three.toStdString();
    EXPECT_TRUE(three.endsWith(QChar(0x2026))) << three.toStdString();
    const QString longText = QStringLiteral("word ").repeated(200);
    const QString clamped = clampToLines(longText, font, width, 2);
    EXPECT_EQ(clamped.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(clamped.endsWith(QChar(0x2026)));
    // Each kept line, ellipsis included, must fit the width when measured with the same font.
    for (const QString& line : clamped.split(QLatin1Char('\n')))
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), width);
}

// font(13) returns the user's size itself and font(26) twice it, so 13 is the base that other
// sizes scale from.
TEST(PanelLogic, FontsFollowTheUsersFontSize) {
    const QFont user = QApplication::font();
    for (const qreal size : {9.0, 20.0}) {
        QFont chosen = user;
        chosen.setPointSizeF(size);
        // Sets the application-wide font; it is restored below so later tests see the user's font.
        QApplication::setFont(chosen);
        EXPECT_DOUBLE_EQ(PanelStyle::font(13).pointSizeF(), size);
        EXPECT_DOUBLE_EQ(PanelStyle::font(26).pointSizeF(), 2 * size);
    }
    QApplication::setFont(user);
    // A medium title takes a face the family has, never one lighter than medium.
    const QString family = QFontInfo(user).family();
    // Checks the returned weight is at least Medium and that some style of the family has exactly
    // that weight.
    const int weight = PanelStyle::font(13, QFont::Medium).weight();
    EXPECT_GE(weight, QFont::Medium);
    bool exists = false;
    // Searches the family's styles for one whose weight matches.
    for (const QString& style : QFontDatabase::styles(family))
        exists = exists || QFontDatabase::weight(family, style) == weight;
    EXPECT_TRUE(exists) << family.toStdString() << " " << weight;
}

} // namespace

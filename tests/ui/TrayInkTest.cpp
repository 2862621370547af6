#include "ui/TrayInk.h"

#include "ui/MenuBarIcon.h"
#include "ui/PanelStyle.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace {

const QColor black(Qt::black);
const QColor white(Qt::white);
const QColor darkBar(0x20, 0x20, 0x20);
const QColor lightBar(0xe8, 0xe8, 0xe8);
const QColor lightText(0xf2, 0xf2, 0xf2);

// The bar at `side` pixels square with the tray icon drawn on it in `dots`, framed in `halo`.
QImage iconOnBar(int side, const QColor& bar, const QColor& dots,
                 const std::optional<QColor>& halo = std::nullopt) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(bar);
    QPainter painter(&image);
    painter.drawImage(0, 0, MenuBarIcon::image(side / 18.0, dots, halo));
    return image;
}

// The strongest contrast of any pixel of the image with the bar.
double strongest(const QImage& image, const QColor& bar) {
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, PanelStyle::contrast(QColor(image.pixel(x, y)), bar));
    }
    return best;
}

TEST(TrayInk, DotsStandOutFromTheBar) {
    struct Case {
        const char* name;
        TrayInk::Tray tray;
        QColor themeText;
        QColor bar;
        QColor expected;
    };
    const QColor trayColour(0xdf, 0xdf, 0xdf);
    const Case cases[] = {
        {"the tray names its colour", {trayColour, darkBar}, black, darkBar, trayColour},
        {"light theme on a dark bar", {{}, darkBar}, black, darkBar, white},
        {"light theme on a light bar keeps its text colour",
         {{}, lightBar},
         black,
         lightBar,
         black},
        {"dark theme on a dark bar keeps its text colour",
         {{}, darkBar},
         lightText,
         darkBar,
         lightText},
        {"dark theme on a light bar", {{}, lightBar}, lightText, lightBar, black},
        {"a middle grey bar takes the stronger of black and white",
         {{}, QColor(0x80, 0x80, 0x80)},
         QColor(0x90, 0x90, 0x90),
         QColor(0x80, 0x80, 0x80),
         black},
    };
    constexpr double legible = 3.0;
    for (const Case& c : cases) {
        const QColor dots = TrayInk::dots(c.tray, c.themeText);
        EXPECT_EQ(dots.rgb(), c.expected.rgb()) << c.name;
        for (const int side : {16, 22, 24})
            EXPECT_GE(strongest(iconOnBar(side, c.bar, dots), c.bar), legible) << c.name << side;
    }
    // With nothing known about the bar the theme decides, as before.
    EXPECT_EQ(TrayInk::dots({}, lightText).rgb(), lightText.rgb());
}

// Where the app cannot see the bar (a Wayland tray that shows the icon's pixels as given), no one
// colour stands out from a light bar and a dark one alike: the middle grey it had reached 3.3:1
// at best. White dots in a near-black halo stand out from both, strongly.
TEST(TrayInk, ABarThatCannotBeSeenGetsWhiteDotsInADarkHalo) {
    const TrayInk::Tray unseen{{}, {}, true};
    const QColor dots = TrayInk::dots(unseen, black);
    const std::optional<QColor> halo = TrayInk::halo(unseen);
    ASSERT_TRUE(halo.has_value());
    EXPECT_EQ(dots.rgb(), white.rgb());
    EXPECT_GE(PanelStyle::contrast(dots, *halo), 15.0);
    constexpr double strong = 7.0;
    for (const QColor& bar :
         {QColor(0xf2, 0xf2, 0xf2), lightBar, darkBar, QColor(0x1e, 0x1e, 0x1e)}) {
        for (const int side : {16, 20, 22, 24})
            EXPECT_GE(strongest(iconOnBar(side, bar, dots, halo), bar), strong)
                << bar.name().toStdString() << " " << side;
    }
    // A bar the app can see needs no halo.
    EXPECT_FALSE(TrayInk::halo({{}, darkBar}).has_value());
}

TEST(TrayInk, TheBarIsReadFromTheIconsEmptyCorners) {
    for (int side = 16; side <= 32; ++side) {
        for (const QColor& bar : {darkBar, lightBar}) {
            // Dots in the colour that would throw the reading off most.
            const QColor dots = bar == darkBar ? white : black;
            const std::optional<QColor> read = TrayInk::background(iconOnBar(side, bar, dots));
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(read->rgb(), bar.rgb()) << side;
        }
    }
    EXPECT_FALSE(TrayInk::background(QImage()).has_value());
}

} // namespace

// Where the panel goes on sway: the corner of the bar that takes room on the focused output.
#include "ui/SwayPlacement.h"

#include "ui/PopupPlacement.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// The bar is the part of the output outside the usable area, and its corner is a square of the
// bar's thickness at the tray end, e.g. a 30 px top bar gives (1890, 0, 30, 30).
TEST(SwayPlacement, ThePanelOpensAtTheBarsTrayEnd) {
    const QRect output(0, 0, 1920, 1080);
    const QSize panel(356, 400);
    struct Case {
        const char* name;
        QRect output;
        QRect usable;
        std::optional<QRect> corner;
        QPoint panelAt;
    };
    // The panel sits 4 px past the bar and 8 px in from the edge: 30 + 4 = 34 and 1920 - 8 - 356 =
    // 1556; for the left bar the corner's centre 1060 less 200 is pulled up to 1080 - 8 - 400 =
    // 672.
    const std::vector<Case> cases = {
        {"a bar on top", output, QRect(0, 30, 1920, 1050), QRect(1890, 0, 30, 30), {1556, 34}},
        {"a bar at the bottom",
         output,
         QRect(0, 0, 1920, 1050),
         QRect(1890, 1050, 30, 30),
         {1556, 646}},
        {"a second output on the right",
         QRect(1920, 0, 1280, 1024),
         QRect(1920, 26, 1280, 998),
         QRect(3174, 0, 26, 26),
         {2836, 30}},
        {"a bar down the left side",
         output,
         QRect(40, 0, 1880, 1080),
         QRect(0, 1040, 40, 40),
         {44, 672}},
        {"no bar", output, output, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QRect> corner = SwayPlacement::barCorner({c.output, c.usable});
        EXPECT_EQ(corner, c.corner);
        // With no bar no placement is checked.
        if (corner) {
            EXPECT_EQ(popupPosition(*corner, {}, c.usable, panel), c.panelAt);
        }
    }
}

} // namespace

#include "ui/PopupPlacement.h"

#include <algorithm>

namespace {

// Space between the icon and the panel.
constexpr int gap = 4;
// Space kept from the screen's edges along the bar, so the panel does not sit flush in a corner.
constexpr int edgeMargin = 8;

// The margins kept at the start and at the end of an axis.
struct Margins {
    int start = 0;
    int end = 0;
};

int clampInto(int value, int low, int length, int size, Margins margins) {
    // A panel larger than the area starts at the area's start.
    return std::max(
        low, std::min(std::max(value, low + margins.start), low + length - size - margins.end));
}

// The shadow stands in for as much of a gap or margin as it is wide: the window itself stays off
// the icon and inside the area, since even its transparent part takes the clicks there.
int beyond(int space, int shadow) {
    return std::max(0, space - shadow);
}

} // namespace

QPoint popupPosition(const QRect& icon, const QPoint& clickPosition, const QRect& available,
                     const QSize& window, const QMargins& frame) {
    const QRect anchor = icon.isEmpty() ? QRect(clickPosition, QSize(1, 1)) : icon;
    const int left = available.x();
    const int top = available.y();
    const int right = available.x() + available.width();
    const int bottom = available.y() + available.height();
    const int anchorRight = anchor.x() + anchor.width();
    const int anchorBottom = anchor.y() + anchor.height();
    const QPoint centre(anchor.x() + anchor.width() / 2, anchor.y() + anchor.height() / 2);

    int x = centre.x() - window.width() / 2;
    int y = 0;
    // The margin applies along the bar; across it the panel keeps its gap to the icon.
    Margins xMargins{beyond(edgeMargin, frame.left()), beyond(edgeMargin, frame.right())};
    Margins yMargins;
    if (anchorRight <= left || anchor.x() >= right) {
        xMargins = {};
        yMargins = {beyond(edgeMargin, frame.top()), beyond(edgeMargin, frame.bottom())};
        y = centre.y() - window.height() / 2;
    }
    if (anchorRight <= left) {
        // A panel on the left edge: open to its right, level with the icon.
        x = anchorRight + beyond(gap, frame.left());
    } else if (anchor.x() >= right) {
        x = anchor.x() - beyond(gap, frame.right()) - window.width();
    } else {
        // Below an icon on the top edge, above one on the bottom edge; an icon inside the free
        // area (a panel that reserves no space) opens away from the nearer edge.
        const bool below = anchorBottom <= top ||
                           (anchor.y() < bottom && centre.y() < top + available.height() / 2);
        y = below ? anchorBottom + beyond(gap, frame.top())
                  : anchor.y() - beyond(gap, frame.bottom()) - window.height();
    }
    return {clampInto(x, left, available.width(), window.width(), xMargins),
            clampInto(y, top, available.height(), window.height(), yMargins)};
}

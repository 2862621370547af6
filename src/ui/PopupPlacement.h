#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where the panel's top-left corner goes: next to the tray icon, on the side of the screen's free
// area that the icon's panel borders, and wholly inside that area. `icon` may be empty when the
// tray does not tell where its icon is; the click position stands in for it then. A window that
// draws a shadow around its card (`frame`) counts the shadow as part of the gap to the icon and
// of the margin to the screen's edge.
QPoint popupPosition(const QRect& icon, const QPoint& clickPosition, const QRect& available,
                     const QSize& window, const QMargins& frame = {});

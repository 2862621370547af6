#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <optional>

// What an X11 desktop says about itself through its manager selections, and what it shows on
// screen. Off X11 every query answers that it does not know.
namespace X11Desktop {

// A compositing manager runs: it owns the screen's _NET_WM_CM_S<n> selection.
bool compositing();

// The foreground colour the system tray asks its icons to use (_NET_SYSTEM_TRAY_COLORS on the
// owner of _NET_SYSTEM_TRAY_S<n>); trays that do not say leave it unknown.
std::optional<QColor> trayForeground();

// What the screen shows now in `area` (in the screen's pixels).
std::optional<QImage> screenImage(const QRect& area);

} // namespace X11Desktop

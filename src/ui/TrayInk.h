#pragma once

#include <QColor>
#include <QImage>
#include <optional>

// The colour of the drawn tray icon's dots, from what the tray lets the app know about its bar.
namespace TrayInk {

struct Tray {
    // The colour the tray asks its icons to draw in.
    std::optional<QColor> foreground;
    // What the bar shows right behind the icon.
    std::optional<QColor> background;
    // The tray shows the icon's pixels as they are, on a bar the app cannot see.
    bool unseenBar = false;
};

// The tray's own colour when it names one; else whichever of the theme's text colour, black and
// white stands out from the bar; on a bar that cannot be seen, white, in a dark halo.
QColor dots(const Tray& tray, const QColor& themeText);
// The frame around each dot on a bar that cannot be seen: no single colour stands out from a
// light and a dark bar alike (a middle grey reaches 3.3:1 with either at best), but white dots
// on a near-black band do, the dots against the band on a dark bar, the band against a light one.
std::optional<QColor> halo(const Tray& tray);

// The bar behind an icon, from a picture of the icon's square as the screen shows it: its corners,
// which the ring of dots leaves empty.
std::optional<QColor> background(const QImage& iconSquare);

} // namespace TrayInk

/*
 * Picks the tray icon's dot colour and optional halo from what a Tray tells, and estimates the
 * bar's colour from a captured image of the icon's square. dots() takes the tray's own foreground
 * first, then white on a bar that cannot be seen. After that comes the theme's text colour when it
 * reaches 3:1 against the bar, and otherwise black or white, whichever contrasts more.
 */
#include "ui/TrayInk.h"

#include "ui/PanelStyle.h"

#include <array>

namespace {

// Non-text contrast that a graphic needs to be seen (WCAG 1.4.11).
constexpr double legible = 3.0;
// The halo on a bar that cannot be seen: 17:1 with white dots, 14:1 with a #f2f2f2 bar.
const QColor nearBlack(0x1a, 0x1a, 0x1a);

} // namespace

namespace TrayInk {

QColor dots(const Tray& tray, const QColor& themeText) {
    if (tray.foreground)
        return *tray.foreground;
    if (tray.unseenBar)
        return Qt::white;
    if (!tray.background || PanelStyle::contrast(themeText, *tray.background) >= legible)
        return themeText;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // On a tie, black wins.
    return PanelStyle::contrast(black, *tray.background) >=
                   PanelStyle::contrast(white, *tray.background)
               ? black
               : white;
}

std::optional<QColor> halo(const Tray& tray) {
    // A tray that names its own foreground gets no halo, even on an unseen bar, since dots() then
    // uses that foreground.
    if (tray.unseenBar && !tray.foreground)
        return nearBlack;
    return std::nullopt;
}

std::optional<QColor> background(const QImage& iconSquare) {
    if (iconSquare.isNull())
        return std::nullopt;
    const int right = iconSquare.width() - 1;
    const int bottom = iconSquare.height() - 1;
    const std::array<QPoint, 4> corners{QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom),
                                        QPoint(right, bottom)};
    // Averages the four corner pixels channel by channel, ignoring alpha. Integer division
    // truncates, so reds of 10, 11, 11 and 11 give 10.
    int red = 0;
    int green = 0;
    int blue = 0;
    for (const QPoint& p : corners) {
        const QRgb pixel = iconSquare.pixel(p);
        red += qRed(pixel);
        green += qGreen(pixel);
        blue += qBlue(pixel);
    }
    const auto n = static_cast<int>(corners.size());
    return QColor(red / n, green / n, blue / n);
}

} // namespace TrayInk

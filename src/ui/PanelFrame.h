#pragma once

#include <QMargins>
#include <QPalette>
#include <QRect>

class QPainter;

// The popup panel's own frame. Where the window manager composites, a translucent window shows a
// rounded card with a soft shadow around it; where it does not, a translucent pixel shows black,
// so the card fills the whole window with square corners and a 1 px border instead.
namespace PanelFrame {

enum class Look { square, rounded };

constexpr qreal cornerRadius = 10;

// The room around the card that the shadow takes inside the window.
QMargins shadowMargins(Look look);

// Paints the part of the frame inside `dirty`: the shadow, the card's fill and its border.
void paint(QPainter& painter, const QRect& window, const QRect& dirty, Look look,
           const QPalette& palette);

} // namespace PanelFrame

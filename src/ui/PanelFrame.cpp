#include "ui/PanelFrame.h"

#include "ui/PanelStyle.h"

#include <QPainter>
#include <QtMath>

namespace {

// How far the shadow reaches beyond the card, and how much lower than the card it falls, as a
// light from above would cast it.
constexpr int shadowSpread = 14;
constexpr int shadowDrop = 4;
constexpr qreal shadowAlpha = 0.28;
constexpr qreal borderAlpha = 0.15;

QRectF grown(const QRect& rect, qreal by) {
    return QRectF(rect).adjusted(-by, -by, by, by);
}

// Rings of falling opacity around the card: together a shadow that fades out smoothly.
void paintShadow(QPainter& painter, const QRect& card) {
    const QRect cast = card.translated(0, shadowDrop);
    // Under the card at full strength, where the drop shows below it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, qRound(255 * shadowAlpha)));
    painter.drawRoundedRect(QRectF(cast), PanelFrame::cornerRadius, PanelFrame::cornerRadius);
    painter.setBrush(Qt::NoBrush);
    for (int ring = 1; ring <= shadowSpread; ++ring) {
        const qreal fade = 1.0 - (ring - 1.0) / shadowSpread;
        painter.setPen(QPen(QColor(0, 0, 0, qRound(255 * shadowAlpha * fade * fade)), 1));
        const qreal radius = PanelFrame::cornerRadius + ring;
        painter.drawRoundedRect(grown(cast, ring - 0.5), radius, radius);
    }
}

} // namespace

namespace PanelFrame {

QMargins shadowMargins(Look look) {
    if (look == Look::square)
        return {};
    return {shadowSpread, shadowSpread - shadowDrop, shadowSpread, shadowSpread + shadowDrop};
}

void paint(QPainter& painter, const QRect& window, const QRect& dirty, Look look,
           const QPalette& palette) {
    const QColor fill = palette.color(QPalette::Window);
    const QColor border = PanelStyle::withAlpha(PanelStyle::primary(palette), borderAlpha);
    const QRect card = window.marginsRemoved(shadowMargins(look));
    // Most repaints are of a row or an indicator well inside the card: they need only the fill.
    const int inset = look == Look::rounded ? qCeil(cornerRadius) : 1;
    if (card.adjusted(inset, inset, -inset, -inset).contains(dirty)) {
        painter.fillRect(dirty, fill);
        return;
    }
    if (look == Look::square) {
        painter.fillRect(card, fill);
        painter.setPen(border);
        painter.drawRect(card.adjusted(0, 0, -1, -1));
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    paintShadow(painter, card);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(card), cornerRadius, cornerRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, 1));
    painter.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5,
                            cornerRadius - 0.5);
}

} // namespace PanelFrame

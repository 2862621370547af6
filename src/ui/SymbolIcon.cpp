/*
 * Turns a symbol name into a square, one-colour pixmap. pixmap() tries the icon-theme names that
 * themeNames() lists for the symbol. It paints the first one the theme has into a transparent
 * square and recolours it with tinted(). When the theme has none, it calls fallback(), which looks
 * up a drawing in drawings() and strokes it with a round-capped pen in the requested colour. Every
 * drawing gives its coordinates as fractions of the side s, so one shape fits any size. An unknown
 * symbol gives a transparent pixmap of the requested size.
 */
#include "ui/SymbolIcon.h"

#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace {

using Drawing = void (*)(QPainter&, qreal);

// Each drawing works on a square of side s, stroked with the painter's pen.
void drawTerminal(QPainter& p, qreal s) {
    // The screen outline leaves 0.08 s on either side; at s = 20 it spans x 1.6 to 18.4 and y 3.2
    // to 16.8.
    p.drawRoundedRect(QRectF(0.08 * s, 0.16 * s, 0.84 * s, 0.68 * s), 0.1 * s, 0.1 * s);
    // A right-pointing chevron with its tip at (0.4 s, 0.5 s); the line after it is the cursor,
    // level with the chevron's lower end.
    QPainterPath prompt;
    prompt.moveTo(0.26 * s, 0.36 * s);
    prompt.lineTo(0.4 * s, 0.5 * s);
    prompt.lineTo(0.26 * s, 0.64 * s);
    p.drawPath(prompt);
    p.drawLine(QPointF(0.48 * s, 0.64 * s), QPointF(0.7 * s, 0.64 * s));
}

void drawNetwork(QPainter& p, qreal s) {
    const QPointF c(s / 2, s / 2);
    const qreal r = 0.42 * s;
    p.drawEllipse(c, r, r);
    // The horizontal radius is 0.42 r, so this ellipse reads as a meridian inside the globe; at s
    // = 20, r is 8.4 and the ellipse is about 3.5 by 8.4.
    p.drawEllipse(c, r * 0.42, r);
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
}

void drawCopy(QPainter& p, qreal s) {
    p.drawRoundedRect(QRectF(0.34 * s, 0.3 * s, 0.5 * s, 0.6 * s), 0.08 * s, 0.08 * s);
    // Only the part of the back sheet that the front one does not cover is traced, as an open
    // path. With no brush, a full rectangle would show through the front sheet. The path stops at
    // x 0.22 and y 0.18, short of the front's edges at 0.34 and 0.3.
    QPainterPath back;
    back.moveTo(0.22 * s, 0.7 * s);
    back.lineTo(0.16 * s, 0.7 * s);
    back.lineTo(0.16 * s, 0.1 * s);
    back.lineTo(0.62 * s, 0.1 * s);
    back.lineTo(0.62 * s, 0.18 * s);
    p.drawPath(back);
}

void drawCheckmark(QPainter& p, qreal s) {
    QPainterPath tick;
    tick.moveTo(0.18 * s, 0.52 * s);
    tick.lineTo(0.4 * s, 0.74 * s);
    tick.lineTo(0.82 * s, 0.26 * s);
    p.drawPath(tick);
}

void drawArrowClockwise(QPainter& p, qreal s) {
    const QRectF circle(0.16 * s, 0.16 * s, 0.68 * s, 0.68 * s);
    // An open circle from the top, clockwise round to just short of the start.
    p.drawArc(circle, 90 * 16, -300 * 16);
    // A right-pointing chevron centred on the circle's top at y 0.16 s, so it points the way the
    // arc turns.
    QPainterPath head;
    head.moveTo(0.5 * s, 0.02 * s);
    head.lineTo(0.66 * s, 0.16 * s);
    head.lineTo(0.5 * s, 0.3 * s);
    p.drawPath(head);
}

void drawLock(QPainter& p, qreal s, bool open) {
    p.drawRoundedRect(QRectF(0.2 * s, 0.46 * s, 0.6 * s, 0.44 * s), 0.08 * s, 0.08 * s);
    QPainterPath shackle;
    // Open, the shackle is lifted and its left leg is free of the body.
    const qreal lift = open ? 0.14 : 0.0;
    shackle.moveTo(0.68 * s, 0.46 * s);
    shackle.lineTo(0.68 * s, (0.3 - lift) * s);
    // The arc's rectangle is centred on the right leg's top, so the arc starts exactly where the
    // leg ends. It then runs counter-clockwise over the top to x 0.32 s.
    shackle.arcTo(QRectF(0.32 * s, (0.1 - lift) * s, 0.36 * s, 0.4 * s), 0, 180);
    // Closed, the left leg comes down to the body's top at 0.46 s. Open, it ends where the arc
    // ends, 0.3 s above the body.
    if (!open)
        shackle.lineTo(0.32 * s, 0.46 * s);
    p.drawPath(shackle);
}

void drawLockClosed(QPainter& p, qreal s) {
    drawLock(p, s, false);
}

void drawLockOpen(QPainter& p, qreal s) {
    drawLock(p, s, true);
}

void drawQrCode(QPainter& p, qreal s) {
    // Three finder squares and a few modules, as every QR code has.
    for (const QPointF& corner : {QPointF(0.1, 0.1), QPointF(0.6, 0.1), QPointF(0.1, 0.6)})
        p.drawRect(QRectF(corner * s, QSizeF(0.3 * s, 0.3 * s)));
    // With the wide round-capped pen that fallback() sets, each point shows as a dot about 0.09 s
    // across.
    p.drawPoint(QPointF(0.66 * s, 0.66 * s));
    p.drawPoint(QPointF(0.84 * s, 0.84 * s));
    p.drawPoint(QPointF(0.84 * s, 0.66 * s));
}

void drawListBullet(QPainter& p, qreal s) {
    // Three rows at 0.26, 0.5 and 0.74 of the side, each a dot and a line.
    for (const qreal y : {0.26, 0.5, 0.74}) {
        p.drawPoint(QPointF(0.18 * s, y * s));
        p.drawLine(QPointF(0.38 * s, y * s), QPointF(0.86 * s, y * s));
    }
}

void drawPencil(QPainter& p, qreal s) {
    QPainterPath body;
    body.moveTo(0.16 * s, 0.84 * s);
    body.lineTo(0.2 * s, 0.64 * s);
    body.lineTo(0.66 * s, 0.18 * s);
    body.lineTo(0.82 * s, 0.34 * s);
    body.lineTo(0.36 * s, 0.8 * s);
    body.closeSubpath();
    p.drawPath(body);
    // This line runs parallel to the end edge from (0.66, 0.18) to (0.82, 0.34) and marks off the
    // pencil's end.
    p.drawLine(QPointF(0.56 * s, 0.28 * s), QPointF(0.72 * s, 0.44 * s));
}

// The table is built once, on first use. Its keys must match those in themeNames(). value() gives
// a null Drawing for any other name.
const QHash<QString, Drawing>& drawings() {
    static const QHash<QString, Drawing> table{
        {QStringLiteral("terminal"), drawTerminal},
        {QStringLiteral("network"), drawNetwork},
        {QStringLiteral("doc.on.doc"), drawCopy},
        {QStringLiteral("checkmark"), drawCheckmark},
        {QStringLiteral("arrow.clockwise"), drawArrowClockwise},
        {QStringLiteral("lock"), drawLockClosed},
        {QStringLiteral("lock.open"), drawLockOpen},
        {QStringLiteral("qrcode"), drawQrCode},
        {QStringLiteral("list.bullet"), drawListBullet},
        {QStringLiteral("pencil"), drawPencil},
    };
    return table;
}

QPixmap blank(int pixelSize, qreal devicePixelRatio) {
    // The size is in device pixels: 16 at ratio 2 gives 32 by 32, which is still 16 logical pixels
    // once the ratio is set. A new pixmap's contents are undefined until filled.
    QPixmap pixmap(QSize(pixelSize, pixelSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Paints `color` wherever the pixmap has coverage, as a template image is tinted.
QPixmap tinted(QPixmap pixmap, const QColor& color) {
    QPainter painter(&pixmap);
    // SourceIn keeps each pixel's alpha and replaces its colour, so an edge at half coverage
    // becomes `color` at half coverage. The rectangle is logical because the painter works in
    // device-independent units.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(), pixmap.deviceIndependentSize()), color);
    return pixmap;
}

} // namespace

namespace SymbolIcon {

QStringList themeNames(const QString& symbol) {
    static const QHash<QString, QStringList> names{
        {QStringLiteral("terminal"),
         {QStringLiteral("utilities-terminal-symbolic"), QStringLiteral("utilities-terminal")}},
        {QStringLiteral("network"),
         {QStringLiteral("network-workgroup-symbolic"), QStringLiteral("network-workgroup")}},
        {QStringLiteral("doc.on.doc"),
         {QStringLiteral("edit-copy-symbolic"), QStringLiteral("edit-copy")}},
        {QStringLiteral("checkmark"),
         {QStringLiteral("object-select-symbolic"), QStringLiteral("emblem-ok-symbolic")}},
        {QStringLiteral("arrow.clockwise"),
         {QStringLiteral("view-refresh-symbolic"), QStringLiteral("view-refresh")}},
        {QStringLiteral("lock"), {QStringLiteral("changes-prevent-symbolic")}},
        {QStringLiteral("lock.open"), {QStringLiteral("changes-allow-symbolic")}},
        {QStringLiteral("qrcode"), {QStringLiteral("view-barcode-qr-symbolic")}},
        {QStringLiteral("list.bullet"),
         {QStringLiteral("view-list-bullet-symbolic"), QStringLiteral("view-list-symbolic")}},
        {QStringLiteral("pencil"),
         {QStringLiteral("document-edit-symbolic"), QStringLiteral("document-edit")}},
    };
    // An unknown symbol gives an empty list, so pixmap() goes straight to fallback().
    return names.value(symbol);
}

QPixmap pixmap(const QString& symbol, int pixelSize, qreal devicePixelRatio, const QColor& color) {
    for (const QString& name : themeNames(symbol)) {
        const QIcon themed = QIcon::fromTheme(name);
        if (themed.isNull())
            continue;
        QPixmap pixmap = blank(pixelSize, devicePixelRatio);
        {
            QPainter painter(&pixmap);
            themed.paint(&painter, QRect(0, 0, pixelSize, pixelSize));
        }
        // Only the theme icon's shape is kept; its own colours are replaced.
        return tinted(pixmap, color);
    }
    return fallback(symbol, pixelSize, devicePixelRatio, color);
}

QPixmap fallback(const QString& symbol, int pixelSize, qreal devicePixelRatio,
                 const QColor& color) {
    QPixmap pixmap = blank(pixelSize, devicePixelRatio);
    const Drawing draw = drawings().value(symbol);
    // With no drawing for the symbol, the transparent square is the result.
    if (!draw)
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Medium weight: strokes a little under a tenth of the symbol's side.
    painter.setPen(
        QPen(color, std::max(1.0, pixelSize * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    draw(painter, pixelSize);
    return pixmap;
}

} // namespace SymbolIcon

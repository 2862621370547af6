/*
 * Supplies the tray image as a QIconEngine that draws the dot ring itself at whatever size and
 * pixel ratio is asked for, centred in the largest square that fits. The Selected mode uses the
 * selected colour. image renders one fixed-scale QImage. icon wraps the engine in a QIcon with the
 * common tray sizes. trayIcon picks between a named icon and an unnamed one limited to small sizes
 * with an optional halo.
 */
#include "ui/MenuBarIcon.h"

#include "ui/DotRing.h"

#include <QIconEngine>
#include <QPainter>
#include <algorithm>
#include <utility>

namespace {

// Trays that pick from a list of sizes get the common tray sizes.
const QList<QSize> traySizes{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
// A host that scales the largest pixmap it is given (waybar) blurs the dots less from these.
const QList<QSize> smallTraySizes{{16, 16}, {22, 22}, {24, 24}};

class DotsEngine : public QIconEngine {
public:
    DotsEngine(QColor color, QColor selected, QString name, QList<QSize> sizes,
               std::optional<QColor> halo = std::nullopt)
        : color_(color), selected_(selected), name_(std::move(name)), sizes_(std::move(sizes)),
          halo_(halo) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State /*state*/) override {
        // A non-square rect gets a centred square: for 32 × 24 the side is 24, placed 4 pixels in
        // from the left.
        const qreal side = std::min(rect.width(), rect.height());
        const QRectF square(rect.x() + (rect.width() - side) / 2,
                            rect.y() + (rect.height() - side) / 2, side, side);
        DotRing::paint(*painter, square, mode == QIcon::Selected ? selected_ : color_, halo_);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // Draws at device pixels and then sets the ratio, so the pixmap reports the logical size: size
    // 22 at scale 2 is a 44-pixel pixmap reporting 22.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            paint(&painter, QRect(QPoint(), pixmap.size()), mode, state);
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        return sizes_;
    }

    QString iconName() override { return name_; }

    // Copies every field, including the halo and the size list.
    QIconEngine* clone() const override {
        return new DotsEngine(color_, selected_, name_, sizes_, halo_);
    }

private:
    QColor color_;
    QColor selected_;
    QString name_;
    QList<QSize> sizes_;
    std::optional<QColor> halo_;
};

} // namespace

namespace MenuBarIcon {

QImage image(qreal scale, const QColor& color, const std::optional<QColor>& halo) {
    // The side is rounded to whole pixels: scale 1.5 gives 27 pixels square.
    const int pixels = qRound(side * scale);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DotRing::paint(painter, QRectF(0, 0, pixels, pixels), color, halo);
    return image;
}

QIcon icon(const QColor& color, const QColor& selectedColor, const QString& name) {
    return QIcon(new DotsEngine(color, selectedColor, name, traySizes));
}

QIcon trayIcon(const QColor& color, const QColor& selectedColor, bool named,
               const std::optional<QColor>& halo) {
    // The halo is used only here. Named icons are drawn without one.
    if (!named)
        return QIcon(new DotsEngine(color, selectedColor, QString(), smallTraySizes, halo));
    const QString name = QString::fromLatin1(themeName);
    // The theme name is attached only when the theme actually has that icon; otherwise the icon
    // goes unnamed but keeps the full size list.
    return icon(color, selectedColor, QIcon::hasThemeIcon(name) ? name : QString());
}

} // namespace MenuBarIcon

#include "ui/PanelFrame.h"

#include "PanelFixtures.h"
#include "ui/PanelStyle.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

namespace {

using PanelFrame::Look;

// The popup as the tray opens it: a translucent window in the given frame.
struct Popup {
    Panel panel{sharingModel()};
    QImage image;

    explicit Popup(Look look) {
        panel.view->setAttribute(Qt::WA_TranslucentBackground);
        panel.view->setFrameLook(look);
        image = panel.view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    QRect card() const { return image.rect().marginsRemoved(PanelFrame::shadowMargins(look())); }
    Look look() const { return panel.view->frameLook(); }
    int alpha(int x, int y) const { return qAlpha(image.pixel(x, y)); }
};

TEST(PanelFrame, RoundedCardWithAShadowWhereTheDesktopComposites) {
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        if (dark)
            QApplication::setPalette(darkPalette());
        const Popup popup(Look::rounded);
        const QRect card = popup.card();
        const char* theme = dark ? "dark" : "light";
        ASSERT_EQ(card.width(), MenuView::panelWidth) << theme;
        // The window's corners show the desktop, not black.
        for (const QPoint corner :
             {popup.image.rect().topLeft(), popup.image.rect().topRight(),
              popup.image.rect().bottomLeft(), popup.image.rect().bottomRight()})
            EXPECT_EQ(popup.alpha(corner.x(), corner.y()), 0) << theme;
        // The card's corner is cut round: at most the shadow shows there.
        for (const QPoint corner :
             {card.topLeft(), card.topRight(), card.bottomLeft(), card.bottomRight()})
            EXPECT_LT(popup.alpha(corner.x(), corner.y()), 128) << theme;
        // Its straight edge is drawn: opaque, and set off from the fill beside it.
        const QColor fill = QApplication::palette().color(QPalette::Window);
        const int middle = card.center().x();
        const QRgb edge = popup.image.pixel(middle, card.top());
        EXPECT_EQ(qAlpha(edge), 255) << theme;
        EXPECT_NE(QColor(edge).rgb(), fill.rgb()) << theme;
        EXPECT_EQ(QColor(popup.image.pixel(card.left() + 3, card.center().y())).rgb(), fill.rgb())
            << theme;
        // Below the card the shadow fades out before the window ends.
        const int near = popup.alpha(middle, card.bottom() + 2);
        const int far = popup.alpha(middle, card.bottom() + 12);
        EXPECT_GT(near, far) << theme;
        EXPECT_GT(far, 0) << theme;
        EXPECT_EQ(popup.alpha(middle, popup.image.height() - 1), 0) << theme;
    }
    QApplication::setPalette(light);
}

TEST(PanelFrame, SquareAndOpaqueWhereNothingComposites) {
    const Popup popup(Look::square);
    ASSERT_EQ(popup.image.width(), MenuView::panelWidth);
    ASSERT_EQ(popup.card(), popup.image.rect());
    const QColor fill = QApplication::palette().color(QPalette::Window);
    // Every corner is the border's colour: opaque, and close to the fill rather than black.
    for (const QPoint corner :
         {popup.image.rect().topLeft(), popup.image.rect().topRight(),
          popup.image.rect().bottomLeft(), popup.image.rect().bottomRight()}) {
        const QRgb pixel = popup.image.pixel(corner);
        EXPECT_EQ(qAlpha(pixel), 255);
        EXPECT_NE(QColor(pixel).rgb(), fill.rgb());
        EXPECT_LT(PanelStyle::contrast(QColor(pixel), fill), 1.5);
    }
}

TEST(PanelFrame, ChangingTheLookResizesTheWindowAroundTheSameCard) {
    Panel panel(sharingModel());
    panel.view->setAttribute(Qt::WA_TranslucentBackground);
    const QSize square = panel.view->size();
    panel.view->setFrameLook(Look::rounded);
    const QMargins shadow = PanelFrame::shadowMargins(Look::rounded);
    EXPECT_EQ(panel.view->size(), square.grownBy(shadow));
    panel.view->setFrameLook(Look::square);
    EXPECT_EQ(panel.view->size(), square);
}

} // namespace

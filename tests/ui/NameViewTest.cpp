// The link row's button for a readable name of the user's own, and the view it opens.
#include "PanelFixtures.h"

#include <QApplication>
#include <QLineEdit>

namespace {

const QString shopHost = QStringLiteral("shop-1.example.test");

QWidget* openView(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    }
    return nullptr;
}

TEST(NameView, OffersTheProjectsNameAndAsksForTheOneTyped) {
    Panel panel(sharingModel());
    // The project "shop" already has a readable name, which the view offers in its field.
    panel.calls.readableNames.insert(QStringLiteral("shop"), QStringLiteral("shop-demo"));
    panel.click(QStringLiteral("nameButton:") + shopHost);
    QWidget* view = openView(QStringLiteral("nameView:") + shopHost);
    ASSERT_NE(view, nullptr);
    auto* field = view->findChild<QLineEdit*>(QStringLiteral("nameField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("shop-demo"));
    auto* set = view->findChild<QAbstractButton*>(QStringLiteral("nameSet"));
    // A field with only spaces leaves Set disabled, and nothing is asked for.
    field->setText(QStringLiteral("  "));
    EXPECT_FALSE(set->isEnabled());
    EXPECT_TRUE(panel.calls.log.isEmpty());

    // The typed name is trimmed and lowercased: " Shop-Preview " is sent as "shop-preview".
    field->setText(QStringLiteral(" Shop-Preview "));
    set->click();
    EXPECT_EQ(panel.calls.log,
              QStringList{QStringLiteral("name ") + shopHost + QStringLiteral(" shop-preview")});
    // Setting a name closes the view.
    EXPECT_EQ(openView(QStringLiteral("nameView:") + shopHost), nullptr);
}

} // namespace

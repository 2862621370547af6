// The link row's lock and QR buttons and the views they open.
#include "PanelFixtures.h"
#include "QrReader.h"
#include "ui/LinkRow.h"
#include "ui/QrView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

namespace {

const QString shopHost = QStringLiteral("shop-1.example.test");

// Returns the first visible top-level widget with that object name. If it is not a T, the cast
// gives null, so one ASSERT_NE catches both a missing and a wrong window.
template <typename T> T* openWindow(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible())
            return dynamic_cast<T*>(widget);
    }
    return nullptr;
}

TEST(LinkAccessViews, LockOffersANewPassphraseAndSetsTheOneTyped) {
    Panel panel(sharingModel());
    panel.click(QStringLiteral("lockButton:") + shopHost);
    auto* view = openWindow<QWidget>(QStringLiteral("passphraseView:") + shopHost);
    ASSERT_NE(view, nullptr);
    auto* field = view->findChild<QLineEdit*>(QStringLiteral("passphraseField"));
    ASSERT_NE(field, nullptr);
    // The offered passphrase is two or more words of lowercase letters, joined by hyphens.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[a-z]+(-[a-z]+)+$")).match(field->text()).hasMatch());
    // There is no remove button while no passphrase is set.
    EXPECT_EQ(view->findChild<QAbstractButton*>(QStringLiteral("passphraseRemove")), nullptr);
    // It names the project, not only the host, as the panel's rows do.
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Passphrase · shop"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("passphraseTitle"))->text(),
              QStringLiteral("Protect shop"));
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Passphrase for shop"));

    field->setText(QStringLiteral("  our own words "));
    view->findChild<QAbstractButton*>(QStringLiteral("passphraseSet"))->click();
    // Surrounding spaces are dropped, and the inner ones are kept.
    EXPECT_EQ(panel.calls.log, QStringList{QStringLiteral("protect ") + shopHost +
                                           QStringLiteral(" our own words")});

    // Opened again, it shows the passphrase set and offers to remove it.
    panel.calls.log.clear();
    panel.click(QStringLiteral("lockButton:") + shopHost);
    view = openWindow<QWidget>(QStringLiteral("passphraseView:") + shopHost);
    ASSERT_NE(view, nullptr);
    // The field now shows what was set, not a fresh suggestion, and the title changes with it.
    EXPECT_EQ(view->findChild<QLineEdit*>(QStringLiteral("passphraseField"))->text(),
              QStringLiteral("our own words"));
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("passphraseTitle"))->text(),
              QStringLiteral("shop is protected"));
    view->findChild<QAbstractButton*>(QStringLiteral("passphraseRemove"))->click();
    EXPECT_EQ(panel.calls.log, QStringList{QStringLiteral("unprotect ") + shopHost});
}

TEST(LinkAccessViews, QrButtonShowsTheLinksAddressAsACode) {
    Panel panel(sharingModel());
    panel.click(QStringLiteral("qrButton:") + shopHost);
    auto* view = openWindow<QrView>(QStringLiteral("qrView:") + shopHost);
    ASSERT_NE(view, nullptr);
    // The expected address comes from the same function the row uses, and decoded reads the QR
    // image back into text.
    const QString url = LinkRow::publicUrl(shopHost).toString();
    EXPECT_EQ(decoded(view->image()), url);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("qrUrl"))->text(), url);
    // Closed so it does not stay visible among the top-level widgets.
    view->close();
}

} // namespace

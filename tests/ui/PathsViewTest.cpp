// The link row's button for its other apps by path, and the small list it opens.
#include "PanelFixtures.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

namespace {

// The host of the first link in sharingModel, used in the widget names of the paths button and
// view.
const QString shopHost = QStringLiteral("shop-1.example.test");

// The view is found by object name among visible top-level widgets, so null means it was closed or
// hidden; the tests use that to confirm an action closed it.
QWidget* openView() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("pathsView:") + shopHost && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The third field of each path shows as the trailing "· HTTPS" in its label.
PanelModel withApi() {
    PanelModel model = sharingModel();
    model.links[0].link.paths = {{QStringLiteral("/api"), 8000, false},
                                 {QStringLiteral("/auth"), 8443, true}};
    return model;
}

TEST(PathsView, ListsThePathsAndRemovesOne) {
    Panel panel(withApi());
    panel.click(QStringLiteral("pathsButton:") + shopHost);
    QWidget* view = openView();
    ASSERT_NE(view, nullptr);
    const auto* api = view->findChild<QLabel*>(QStringLiteral("path:/api"));
    const auto* auth = view->findChild<QLabel*>(QStringLiteral("path:/auth"));
    ASSERT_TRUE(api && auth);
    EXPECT_EQ(api->text(), QStringLiteral("/api \u2192 port 8000"));
    EXPECT_EQ(auth->text(), QStringLiteral("/auth \u2192 port 8443 \u00b7 HTTPS"));
    // Removing a path records one call and closes the view.
    view->findChild<QAbstractButton*>(QStringLiteral("pathRemove:/auth"))->click();
    EXPECT_EQ(panel.calls.log,
              QStringList{QStringLiteral("path remove ") + shopHost + QStringLiteral(" /auth")});
    EXPECT_EQ(openView(), nullptr);
}

TEST(PathsView, AddsOnlyAPrefixOfWholeSegmentsAndAPort) {
    Panel panel(sharingModel());
    panel.click(QStringLiteral("pathsButton:") + shopHost);
    QWidget* view = openView();
    ASSERT_NE(view, nullptr);
    auto* prefix = view->findChild<QLineEdit*>(QStringLiteral("pathPrefix"));
    auto* port = view->findChild<QLineEdit*>(QStringLiteral("pathPort"));
    auto* add = view->findChild<QAbstractButton*>(QStringLiteral("pathAdd"));
    ASSERT_TRUE(prefix && port && add);
    // The prefix must start with a slash and not end with one, surrounding spaces are trimmed, and
    // the port must be all digits and neither 0 nor as large as 70000.
    const struct {
        const char* prefix;
        const char* port;
        bool enabled;
    } cases[] = {
        {"", "8000", false},    {"api", "8000", false},   {"/api/", "8000", false},
        {"/api", "", false},    {"/api", "0", false},     {"/api", "70000", false},
        {"/api", "80x", false}, {" /api ", "8000", true}, {"/api/v2", "8000", true},
    };
    for (const auto& c : cases) {
        prefix->setText(QString::fromLatin1(c.prefix));
        port->setText(QString::fromLatin1(c.port));
        EXPECT_EQ(add->isEnabled(), c.enabled) << c.prefix << " " << c.port;
    }
    // Editing the fields alone calls nothing.
    EXPECT_TRUE(panel.calls.log.isEmpty());
    // The port field still holds 8000 from the last case, giving "/api=8000".
    prefix->setText(QStringLiteral("/api"));
    add->click();
    EXPECT_EQ(panel.calls.log,
              QStringList{QStringLiteral("path add ") + shopHost + QStringLiteral(" /api=8000")});
    EXPECT_EQ(openView(), nullptr);
}

} // namespace

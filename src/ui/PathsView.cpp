/*
 * Builds a window that lists a link's path routes, each with a Remove button, above a form of
 * prefix and port that adds a route. Both kinds of button call the matching Actions callback, if
 * it is set, and then close the window, which deletes itself. typed() is the form's single check:
 * it decides whether Add is enabled and supplies the values when Add is clicked.
 */
#include "ui/PathsView.h"

#include "router/PathRoutes.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Ports outside 1 to 65535 are refused.
constexpr qint64 highestPort = 65535;

} // namespace

PathsView::PathsView(const ShareLink& link, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), prefix_(new QLineEdit(this)), port_(new QLineEdit(this)),
      add_(new QPushButton(QStringLiteral("Add"), this)) {
    setWindowTitle(QStringLiteral("Paths \u00b7 %1").arg(link.project));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Requests under a path go to another app on this "
                                            "machine; the rest go to %1 on port %2.")
                                 .arg(link.project)
                                 .arg(link.port),
                             this);
    intro->setObjectName(QStringLiteral("pathsIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* list = new QGridLayout;
    // Each route takes one grid row: its label goes in column 0 and its Remove button in column 1.
    // A route to port 3000 with HTTPS reads "/api → port 3000 · HTTPS".
    for (int i = 0; i < link.paths.size(); ++i) {
        const PathRoute& path = link.paths[i];
        auto* line = new QLabel(QStringLiteral("%1 \u2192 port %2%3")
                                    .arg(path.prefix)
                                    .arg(path.port)
                                    .arg(path.https ? QStringLiteral(" \u00b7 HTTPS") : QString()),
                                this);
        line->setObjectName(QStringLiteral("path:") + path.prefix);
        list->addWidget(line, i, 0);
        auto* remove = new QPushButton(QStringLiteral("Remove"), this);
        remove->setObjectName(QStringLiteral("pathRemove:") + path.prefix);
        remove->setAccessibleName(QStringLiteral("Remove %1").arg(path.prefix));
        connect(remove, &QPushButton::clicked, this,
                [this, link, prefix = path.prefix, removing = actions.remove] {
                    if (removing)
                        removing(link, prefix);
                    close();
                });
        list->addWidget(remove, i, 1);
    }
    layout->addLayout(list);

    auto* form = new QHBoxLayout;
    prefix_->setObjectName(QStringLiteral("pathPrefix"));
    prefix_->setAccessibleName(QStringLiteral("Path"));
    prefix_->setPlaceholderText(QStringLiteral("/api"));
    form->addWidget(prefix_, 2);
    port_->setObjectName(QStringLiteral("pathPort"));
    port_->setAccessibleName(QStringLiteral("Port"));
    port_->setPlaceholderText(QStringLiteral("8000"));
    form->addWidget(port_, 1);
    add_->setObjectName(QStringLiteral("pathAdd"));
    add_->setDefault(true);
    // Add starts disabled because empty fields are not a valid pair, and every edit of either
    // field checks the form again.
    add_->setEnabled(false);
    const auto check = [this] { add_->setEnabled(typed().has_value()); };
    connect(prefix_, &QLineEdit::textChanged, this, check);
    connect(port_, &QLineEdit::textChanged, this, check);
    // The add callback is moved into this lambda. The remove callbacks were copied in the loop
    // above, before this move.
    connect(add_, &QPushButton::clicked, this, [this, link, adding = std::move(actions.add)] {
        const auto path = typed();
        if (path && adding)
            adding(link, path->first, path->second);
        close();
    });
    form->addWidget(add_);
    layout->addLayout(form);
}

std::optional<std::pair<QString, qint64>> PathsView::typed() const {
    const QString prefix = prefix_->text().trimmed();
    bool isNumber = false;
    // toLongLong sets isNumber to false for "80x" or an empty field. " 8000 " passes after
    // trimming, while 0 and 70000 fail the range check.
    const qint64 port = port_->text().trimmed().toLongLong(&isNumber);
    if (!PathRoutes::isValidPrefix(prefix) || !isNumber || port < 1 || port > highestPort)
        return std::nullopt;
    return std::pair{prefix, port};
}

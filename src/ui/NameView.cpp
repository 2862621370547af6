/*
 * Builds a top-level window that asks for a name for a link's project, showing a wrapped intro, a
 * line edit preset to the current name, and a default "Use name" button. A click passes the
 * trimmed, lowercased text to the callback, when one is set, and closes the window, which then
 * deletes itself.
 */
#include "ui/NameView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NameView::NameView(const ShareLink& link, const QString& current, Name name, QWidget* parent)
    : QWidget(parent, Qt::Window), field_(new QLineEdit(current, this)) {
    setWindowTitle(QStringLiteral("Name \u00b7 %1").arg(link.project));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("A name of your own for %1: two words or more joined by hyphens. The link "
                       "moves to it and %1 keeps it.")
            .arg(link.project),
        this);
    intro->setObjectName(QStringLiteral("nameIntro"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    field_->setObjectName(QStringLiteral("nameField"));
    field_->setAccessibleName(QStringLiteral("Name for %1").arg(link.project));
    field_->setPlaceholderText(QStringLiteral("shop-demo"));
    field_->selectAll();
    layout->addWidget(field_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* set = new QPushButton(QStringLiteral("Use name"), this);
    set->setObjectName(QStringLiteral("nameSet"));
    set->setDefault(true);
    // Starts from name(), so a current name of only spaces leaves the button disabled; each later
    // edit repeats the same trimmed test.
    set->setEnabled(!this->name().isEmpty());
    connect(field_, &QLineEdit::textChanged, set,
            [set](const QString& text) { set->setEnabled(!text.trimmed().isEmpty()); });
    // The callback is moved into the lambda; close() runs even when it is empty.
    connect(set, &QPushButton::clicked, this, [this, link, name = std::move(name)] {
        if (name)
            name(link, this->name());
        close();
    });
    buttons->addWidget(set);
    layout->addLayout(buttons);
}

QString NameView::name() const {
    return field_->text().trimmed().toLower();
}

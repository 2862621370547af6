/*
 * Builds a small top-level window that edits one link's passphrase and hands the result to the
 * caller's Actions callbacks. The constructor lays out the title, host, intro, field and buttons.
 * restyle() derives the muted label colours and the style sheets of the field and main button from
 * the current palette; it runs once at the end of construction and again on each palette change.
 * Each button calls its callback, if one is set, before close(), so passphrase() still reads a
 * live field.
 */
#include "ui/PassphraseView.h"

#include "app/Passphrase.h"
#include "ui/PanelFrame.h"
#include "ui/PanelStyle.h"
#include "ui/TextButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int margin = 20;
constexpr int spacing = 10;
constexpr int windowWidth = 360;
constexpr qreal titleSize = 15;
constexpr qreal hostSize = 11;
constexpr qreal introSize = 12;
constexpr qreal fieldSize = 14;
constexpr int radius = 8;

// HexArgb keeps the alpha channel, so the translucent colours from withAlpha stay translucent in
// the style sheets.
QString css(const QColor& color) {
    return color.name(QColor::HexArgb);
}

} // namespace

// The field starts with the current passphrase, or with a generated one when there is none. The
// main button reads Save in the first case and Protect in the second.
PassphraseView::PassphraseView(const ShareLink& link, const std::optional<QString>& current,
                               const Actions& actions, QWidget* parent)
    : QWidget(parent, Qt::Window), host_(new QLabel(link.host, this)),
      intro_(new QLabel(QStringLiteral("Visitors need this passphrase to open the link. It is "
                                       "copied together with the URL."),
                        this)),
      field_(new QLineEdit(current.value_or(Passphrase::generate()), this)),
      set_(new QPushButton(current ? QStringLiteral("Save") : QStringLiteral("Protect"), this)) {
    // A link without a project name is named by its host in the title, the heading and the field's
    // accessible name.
    const QString project = link.project.isEmpty() ? link.host : link.project;
    setWindowTitle(QStringLiteral("Passphrase · ") + project);
    // With this flag, close() also deletes the window, so each view serves a single edit.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(windowWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);

    auto* title = new QLabel(current ? project + QStringLiteral(" is protected")
                                     : QStringLiteral("Protect ") + project,
                             this);
    title->setObjectName(QStringLiteral("passphraseTitle"));
    title->setFont(PanelStyle::font(titleSize, QFont::DemiBold));
    host_->setFont(PanelStyle::font(hostSize));
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(title);
    heading->addWidget(host_);
    layout->addLayout(heading);
    intro_->setFont(PanelStyle::font(introSize));
    intro_->setWordWrap(true);
    layout->addWidget(intro_);

    field_->setObjectName(QStringLiteral("passphraseField"));
    field_->setAccessibleName(QStringLiteral("Passphrase for ") + project);
    field_->setFont(PanelStyle::font(fieldSize, QFont::Medium));
    field_->selectAll();
    layout->addWidget(field_);

    auto* buttons = new QHBoxLayout;
    auto* another = new TextButton(QStringLiteral("Another"), TextButton::Look::footer, this);
    another->setObjectName(QStringLiteral("passphraseAnother"));
    another->setToolTip(QStringLiteral("A new passphrase of common words"));
    connect(another, &QAbstractButton::clicked, this,
            [this] { field_->setText(Passphrase::generate()); });
    buttons->addWidget(another);
    if (current) {
        auto* remove = new TextButton(QStringLiteral("Remove"), TextButton::Look::footer, this);
        remove->setObjectName(QStringLiteral("passphraseRemove"));
        remove->setToolTip(QStringLiteral("Let every visitor in again"));
        // link and actions are captured by value because the constructor only received them by
        // reference, and this lambda runs after the constructor has returned.
        connect(remove, &QAbstractButton::clicked, this, [this, link, actions] {
            if (actions.unprotect)
                actions.unprotect(link);
            close();
        });
        buttons->addWidget(remove);
    }
    buttons->addStretch();
    set_->setObjectName(QStringLiteral("passphraseSet"));
    set_->setDefault(true);
    set_->setFont(PanelStyle::font(introSize, QFont::Medium));
    // The main button is enabled only while the trimmed text is non-empty. passphrase() trims the
    // same way, so the text that is saved is the text that was checked.
    connect(field_, &QLineEdit::textChanged, set_,
            [this](const QString& text) { set_->setEnabled(!text.trimmed().isEmpty()); });
    connect(set_, &QPushButton::clicked, this, [this, link, actions] {
        if (actions.protect)
            actions.protect(link, passphrase());
        close();
    });
    buttons->addWidget(set_);
    layout->addLayout(buttons);
    restyle();
}

QString PassphraseView::passphrase() const {
    return field_->text().trimmed();
}

void PassphraseView::restyle() {
    const QPalette pal = palette();
    const QColor secondary = PanelStyle::secondary(pal);
    // The host and intro labels keep their fonts but take the secondary colour for their text, set
    // on a copy of each label's own palette.
    for (QLabel* label : {host_, intro_}) {
        QPalette muted = label->palette();
        muted.setColor(QPalette::WindowText, secondary);
        label->setPalette(muted);
    }
    // The first arg() fills %1 to %3, arg(radius) fills %4 and the last arg() fills both %5. On
    // focus the border goes from 1 to 2 pixels and the padding shrinks by one, so 1+7 and 2+6 both
    // give 8 and the text does not shift.
    field_->setStyleSheet(
        QStringLiteral("QLineEdit{background:%1;color:%2;border:1px solid %3;border-radius:%4px;"
                       "padding:7px 9px;selection-background-color:%5}"
                       "QLineEdit:focus{border:2px solid %5;padding:6px 8px}")
            .arg(css(PanelStyle::controlBackground(pal)), css(PanelStyle::primary(pal)),
                 css(PanelStyle::withAlpha(PanelStyle::primary(pal), 0.2)))
            .arg(radius)
            .arg(css(PanelStyle::accent(pal))));
    // Here %1 is the accent, %2 the radius, %3 the accent at 40% for the disabled button, and %4
    // the primary colour for the focus border.
    set_->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:white;border:0;border-radius:%2px;"
                       "padding:6px 18px}QPushButton:disabled{background:%3}"
                       "QPushButton:focus{border:2px solid %4}")
            .arg(css(PanelStyle::accent(pal)))
            .arg(radius)
            .arg(css(PanelStyle::withAlpha(PanelStyle::accent(pal), 0.4)),
                 css(PanelStyle::primary(pal))));
}

void PassphraseView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    PanelFrame::paint(painter, rect(), event->rect(), PanelFrame::Look::square, palette());
}

void PassphraseView::changeEvent(QEvent* event) {
    // The style sheets hold fixed colour values, so a theme change must rebuild them or they keep
    // the old theme.
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

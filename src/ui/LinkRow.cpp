/*
 * Builds the widget for one active link: a leading tile that shows a spinner while the link is
 * connecting and the app's icon otherwise, a clickable label naming the link, a line with a
 * coloured state dot, the state text and the visitor count, and a right-aligned line of icon
 * buttons. The constructor lays the widgets out once and wires each button to a PanelActions
 * callback. Each handler reads model_ when it is clicked, so it acts on the latest model. setModel
 * applies everything that can change between models; the constructor calls it last, and it runs
 * again for every later model. controls() supplies the order the panel chains its tab order from.
 */
#include "ui/LinkRow.h"

#include "platform/BuildProfile.h"
#include "ui/AppIcon.h"
#include "ui/ElidedLabel.h"
#include "ui/IconButton.h"
#include "ui/LinkLabel.h"
#include "ui/LoadingSpinner.h"
#include "ui/NameView.h"
#include "ui/PanelStyle.h"
#include "ui/PassphraseView.h"
#include "ui/PathsView.h"
#include "ui/QrView.h"
#include "ui/TextButton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int inset = 12;
constexpr int spacing = 10;
constexpr int lineSpacing = 3;
constexpr int minimumGap = 8;
constexpr int buttonSpacing = 2;
constexpr int dotSide = 6;
constexpr int dotSpacing = 5;
constexpr qreal detailSize = 11;
constexpr int spinnerSize = 16;
constexpr double spinnerPeriod = 1.0;
// Alpha applied to the palette's primary ink for the tile's fill, which keeps the tile faint.
constexpr qreal spinnerTileFill = 0.05;

// The spinner of a connecting link, centred on a faint rounded tile.
class SpinnerTile : public QWidget {
public:
    // The tile has the icon's size, so when setModel swaps it for the icon the layout keeps its
    // shape.
    explicit SpinnerTile(QWidget* parent) : QWidget(parent) {
        setFixedSize(AppIcon::side, AppIcon::side);
        auto* spinner =
            new LoadingSpinner(spinnerSize, spinnerPeriod, PanelStyle::Ink::secondary, this);
        // Integer division centres the spinner; an odd difference leaves the spare pixel on the
        // right and bottom.
        spinner->move((AppIcon::side - spinnerSize) / 2, (AppIcon::side - spinnerSize) / 2);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        // The tile's colour comes from the current palette on every paint, so it follows a change
        // of palette.
        paintIconTile(painter, rect(),
                      PanelStyle::withAlpha(PanelStyle::primary(palette()), spinnerTileFill));
    }
};

// The dot's colour for a state. Connecting has no dot because its spinner already says it; every
// other state has one.
std::optional<PanelStyle::Ink> dotInk(LinkState state) {
    switch (state) {
    case LinkState::waiting:
    case LinkState::notRunning:
        return PanelStyle::Ink::orange;
    case LinkState::live:
        return PanelStyle::Ink::green;
    case LinkState::connecting:
        break;
    }
    // Reached only for connecting, because every state is handled in the switch.
    return std::nullopt;
}

} // namespace

// The coloured dot before a link's state.
class StateDot : public QWidget {
public:
    explicit StateDot(QWidget* parent) : QWidget(parent) { setFixedSize(dotSide, dotSide); }

    // Repaints at once, since the colour is read only in paintEvent.
    void setInk(PanelStyle::Ink ink) {
        ink_ = ink;
        update();
    }

protected:
    // A borderless, antialiased disc filling the fixed square.
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PanelStyle::color(palette(), ink_));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    // Used only until the first setInk; setModel calls setInk whenever the dot is visible.
    PanelStyle::Ink ink_ = PanelStyle::Ink::green;
};

// StrictMode makes a malformed host yield an invalid URL. The click handler checks for that before
// opening anything.
QUrl LinkRow::publicUrl(const QString& host) {
    return QUrl(QString::fromLatin1(BuildProfile::publicScheme) + host, QUrl::StrictMode);
}

// Each button starts with its default symbol and tooltip; setModel then sets the copy and lock
// symbols and the lock tooltip for the actual model.
LinkRow::LinkRow(const LinkRowModel& model, PanelActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)),
      spinnerTile_(new SpinnerTile(this)), icon_(new AppIcon(model.icon, true, this)),
      dot_(new StateDot(this)),
      state_(new ElidedLabel(model.stateText, PanelStyle::font(detailSize),
                             PanelStyle::Ink::secondary, this, Qt::ElideMiddle)),
      visitors_(new ElidedLabel(model.visitorsText, PanelStyle::font(detailSize),
                                PanelStyle::Ink::secondary, this)),
      hostLink_(new TextButton(LinkLabel::of(model.link.project, model.link.host),
                               TextButton::Look::hyperlink, this)),
      copy_(new IconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Copy URL"), this)),
      renew_(new IconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("New URL, kill old"),
                            this)),
      name_(new IconButton(QStringLiteral("pencil"), QStringLiteral("Name of your own"), this)),
      lock_(new IconButton(QStringLiteral("lock.open"), QStringLiteral("Passphrase"), this)),
      paths_(
          new IconButton(QStringLiteral("network"), QStringLiteral("Paths to other apps"), this)),
      qr_(new IconButton(QStringLiteral("qrcode"), QStringLiteral("QR code"), this)),
      requests_(new IconButton(QStringLiteral("list.bullet"), QStringLiteral("Requests"), this)) {
    // The host is fixed for the row's life: every object name below is built from it, and the
    // panel keys link rows by host.
    const QString& host = model.link.host;
    setObjectName(QStringLiteral("linkRow:") + host);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(spacing);
    // Both the spinner tile and the icon sit in the layout; setModel keeps exactly one of them
    // visible.
    layout->addWidget(spinnerTile_, 0, Qt::AlignTop);
    layout->addWidget(icon_, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(lineSpacing);
    // The link's name has the full width, the state and the visitors share a line, and the
    // buttons have one of their own: beside the visitors they cut "2 active visitors" short.
    auto* buttonLine = new QHBoxLayout;
    // Named after the host, so each link row's controls can be told apart by name.
    hostLink_->setObjectName(QStringLiteral("hostLink:") + host);
    // The row shows the project and the address's own part; the whole address is a hover away.
    hostLink_->setToolTip(publicUrl(host).toString());
    // Read out as shown, then the whole address, which the row shows only in part.
    hostLink_->setAccessibleName(hostLink_->text() + QStringLiteral(" — ") +
                                 publicUrl(host).toString());
    hostLink_->setCutToolTip(publicUrl(host).toString());
    // Reads the host from model_ at click time rather than capturing the constructor's copy.
    QObject::connect(hostLink_, &QAbstractButton::clicked, this, [this] {
        const QUrl url = publicUrl(model_.link.host);
        // Hosts the service issues always form a valid address; anything else opens nothing.
        if (url.isValid() && !url.host().isEmpty() && actions_.openUrl)
            actions_.openUrl(url);
    });
    text->addWidget(hostLink_);
    // Tight spacing keeps the seven buttons together on their own line.
    buttonLine->setSpacing(buttonSpacing);
    copy_->setObjectName(QStringLiteral("copyButton:") + host);
    copy_->setAccessibleName(QStringLiteral("Copy URL of ") + host);
    // The copy action receives the whole link, not only its address.
    QObject::connect(copy_, &QAbstractButton::clicked, this, [this] {
        if (actions_.copy)
            actions_.copy(model_.link);
    });
    buttonLine->addWidget(copy_, 0, Qt::AlignVCenter);
    renew_->setObjectName(QStringLiteral("renewButton:") + host);
    renew_->setAccessibleName(QStringLiteral("New URL for ") + host);
    QObject::connect(renew_, &QAbstractButton::clicked, this, [this] {
        if (actions_.refresh)
            actions_.refresh(model_.link);
    });
    buttonLine->addWidget(renew_, 0, Qt::AlignVCenter);
    name_->setObjectName(QStringLiteral("nameButton:") + host);
    name_->setAccessibleName(QStringLiteral("Name of your own for ") + host);
    // Visibility is fixed at construction: the action set is copied into actions_ and never
    // replaced, so a row without a naming action never shows this button.
    name_->setVisible(bool(actions_.name));
    QObject::connect(name_, &QAbstractButton::clicked, this, [this] {
        // The view opens with an empty name when no readableName callback exists.
        const QString current =
            actions_.readableName ? actions_.readableName(model_.link) : QString();
        // Created without a parent, so the view opens as its own top-level window.
        auto* view = new NameView(model_.link, current, actions_.name);
        view->setObjectName(QStringLiteral("nameView:") + model_.link.host);
        view->show();
    });
    buttonLine->addWidget(name_, 0, Qt::AlignVCenter);
    lock_->setObjectName(QStringLiteral("lockButton:") + host);
    lock_->setAccessibleName(QStringLiteral("Passphrase for ") + host);
    QObject::connect(lock_, &QAbstractButton::clicked, this, [this] {
        // An empty optional means no passphrase is set, and also stands in when there is no
        // passphrase callback.
        const std::optional<QString> current =
            actions_.passphrase ? actions_.passphrase(model_.link) : std::nullopt;
        auto* view =
            new PassphraseView(model_.link, current, {actions_.protect, actions_.unprotect});
        view->setObjectName(QStringLiteral("passphraseView:") + model_.link.host);
        view->show();
    });
    buttonLine->addWidget(lock_, 0, Qt::AlignVCenter);
    paths_->setObjectName(QStringLiteral("pathsButton:") + host);
    paths_->setAccessibleName(QStringLiteral("Paths to other apps for ") + host);
    // Shown only when an addPath action exists; removePath alone does not show it.
    paths_->setVisible(bool(actions_.addPath));
    QObject::connect(paths_, &QAbstractButton::clicked, this, [this] {
        auto* view = new PathsView(model_.link, {actions_.addPath, actions_.removePath});
        view->setObjectName(QStringLiteral("pathsView:") + model_.link.host);
        view->show();
    });
    buttonLine->addWidget(paths_, 0, Qt::AlignVCenter);
    qr_->setObjectName(QStringLiteral("qrButton:") + host);
    qr_->setAccessibleName(QStringLiteral("QR code of ") + host);
    QObject::connect(qr_, &QAbstractButton::clicked, this, [this] {
        // The code holds the full public address, not the shortened label the row shows.
        auto* view = new QrView(publicUrl(model_.link.host).toString());
        view->setObjectName(QStringLiteral("qrView:") + model_.link.host);
        view->show();
    });
    buttonLine->addWidget(qr_, 0, Qt::AlignVCenter);
    requests_->setObjectName(QStringLiteral("requestsButton:") + host);
    requests_->setAccessibleName(QStringLiteral("Requests for ") + host);
    // Shown only when a per-link requests action exists; the click handler checks it again before
    // calling.
    requests_->setVisible(bool(actions_.openLinkRequests));
    QObject::connect(requests_, &QAbstractButton::clicked, this, [this] {
        if (actions_.openLinkRequests)
            actions_.openLinkRequests(model_.link);
    });
    buttonLine->addWidget(requests_, 0, Qt::AlignVCenter);

    auto* stateLine = new QHBoxLayout;
    stateLine->setSpacing(dotSpacing);
    stateLine->addWidget(dot_, 0, Qt::AlignVCenter);
    // Cut in the middle: the end of a state text carries its port.
    state_->setObjectName(QStringLiteral("linkState:") + host);
    // Stretch 0 keeps the state text at its natural width. Stretch 1 on the visitors label gives
    // it whatever width is left.
    stateLine->addWidget(state_, 0, Qt::AlignVCenter);
    stateLine->addSpacing(minimumGap);
    visitors_->setObjectName(QStringLiteral("visitors:") + host);
    stateLine->addWidget(visitors_, 1, Qt::AlignVCenter);
    text->addLayout(stateLine);
    // Inserted before the buttons at index 0 after they are all added, so the buttons line up at
    // the right end.
    buttonLine->insertStretch(0, 1);
    text->addLayout(buttonLine);
    // Stretch 1 lets the text column take all width beside the icon.
    layout->addLayout(text, 1);
    // Applies the parts that change between models through the same path every later update uses.
    setModel(model);
}

void LinkRow::setModel(const LinkRowModel& model) {
    model_ = model;
    // Connecting shows the spinner tile in the icon's place.
    const bool connecting = model.state == LinkState::connecting;
    spinnerTile_->setVisible(connecting);
    icon_->setVisible(!connecting);
    // Set even while hidden, so the icon is already current when the link stops connecting.
    icon_->set(model.icon, true);
    const auto ink = dotInk(model.state);
    // The dot is hidden for connecting and keeps its last colour until it is shown again.
    dot_->setVisible(ink.has_value());
    if (ink)
        dot_->setInk(*ink);
    state_->setFullText(model.stateText);
    visitors_->setFullText(model.visitorsText);
    // A copied link shows a green checkmark in the copy button until a model arrives without the
    // flag.
    if (model.copied)
        copy_->setSymbol(QStringLiteral("checkmark"), PanelStyle::Ink::green);
    else
        copy_->setSymbol(QStringLiteral("doc.on.doc"));
    // Renaming follows the same flag as renewing.
    renew_->setEnabled(model.renewEnabled);
    name_->setEnabled(model.renewEnabled);
    // Whether the link is locked comes from the passphrase callback on each setModel, not from the
    // model. With no callback the lock always shows open.
    const bool locked = actions_.passphrase && actions_.passphrase(model.link).has_value();
    lock_->setSymbol(locked ? QStringLiteral("lock") : QStringLiteral("lock.open"));
    lock_->setToolTip(locked ? QStringLiteral("Passphrase set")
                             : QStringLiteral("Set a passphrase"));
}

// The list includes the buttons hidden for missing actions; the panel's focus search skips
// invisible controls.
QList<QWidget*> LinkRow::controls() const {
    return {hostLink_, copy_, renew_, name_, lock_, paths_, qr_, requests_};
}

/*
 * Implements the panel: a header with the app name, a live indicator and a state text; an Active
 * card of link rows; a Local apps card of app rows or a placeholder; an optional status line; and
 * a footer with Restart, Requests and Quit. Updates are pulled. scheduleRebuild marks the view
 * stale and, while it is visible, queues one zero-delay pass. That pass waits for any held button,
 * asks source_ for a PanelModel, and renders only when the model differs from shown_. render
 * updates rows in place by key, deletes rows that left, switches scrolling on or off and fits the
 * window. The tab order then follows the rows.
 */
#include "ui/MenuView.h"

#include "ui/AppRow.h"
#include "ui/Card.h"
#include "ui/ElidedLabel.h"
#include "ui/LinkRow.h"
#include "ui/LoadingSpinner.h"
#include "ui/PanelStyle.h"
#include "ui/RippleIndicator.h"
#include "ui/ShareSwitch.h"
#include "ui/TextButton.h"
#include "ui/TextLines.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The rows for a list of models, in the models' order, and the rows no model wants any more.
// Those are deleted only once the card has let go of them.
template <typename Row> struct RowUpdate {
    QList<QWidget*> order;
    QList<Row*> gone;
};

// Updates the row kept under each model's key in place and makes the missing ones; `rows` then
// holds exactly the rows of `models`.
template <typename Key, typename Row, typename Model, typename KeyOf>
RowUpdate<Row> updateRows(QMap<Key, Row*>& rows, const QList<Model>& models, KeyOf keyOf,
                          const PanelActions& actions, Card* card) {
    // Each model's row is taken out of `rows`, so whatever is left afterwards belongs to no model.
    QMap<Key, Row*> kept;
    RowUpdate<Row> update;
    for (const Model& model : models) {
        Row* row = rows.take(keyOf(model));
        if (row)
            row->setModel(model);
        else
            row = new Row(model, actions, card);
        kept.insert(keyOf(model), row);
        update.order.append(row);
    }
    // The leftovers are handed back rather than deleted here, so the caller can first give the
    // card its new rows.
    update.gone = rows.values();
    rows = std::move(kept);
    return update;
}

using PanelStyle::Ink;

// The clock requests a rebuild every second while the panel is shown.
constexpr std::chrono::seconds tickInterval{1};
// How often an update held back by a pressed control looks again.
constexpr std::chrono::milliseconds heldRetryInterval{50};
const QString appName = QStringLiteral("Skerrow");

constexpr qreal titleSize = 15;
constexpr qreal stateSize = 11;
constexpr qreal emptyTextSize = 12;
constexpr qreal sectionSize = 11;
constexpr qreal statusSize = 11;
constexpr int statusMaxLines = 2;
constexpr int sideInset = 16;
constexpr int clusterSpacing = 6;
constexpr int rippleSize = 12;
constexpr double ripplePeriod = 1.2;
constexpr int spinnerSize = 14;
constexpr double spinnerPeriod = 1.0;
constexpr int contentInset = 12;
constexpr int contentSpacing = 4;
constexpr int emptyInset = 12;
constexpr int emptySpacing = 8;
constexpr int separatorIndent = 52;
constexpr int footerSpacing = 14;

// A small-print section heading with tight margins above the card it names.
QWidget* sectionLabel(const QString& title, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(4, 8, 4, 2);
    layout->addWidget(
        new ElidedLabel(title, PanelStyle::font(sectionSize, QFont::Medium), Ink::secondary, box));
    return box;
}

} // namespace

// The build calls set the vertical order: header, content, status line, footer.
MenuView::MenuView(PanelActions actions, ModelSource source, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), source_(std::move(source)),
      layout_(new QVBoxLayout(this)), body_(new QWidget(this)) {
    setObjectName(QStringLiteral("panel"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The body's width is fixed; fitToContent adds the frame margins around it.
    body_->setFixedWidth(panelWidth);
    stack_ = new QVBoxLayout(body_);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(0);
    buildHeader();
    buildContent();
    const QFont statusFont = PanelStyle::font(statusSize);
    // No eliding, because render cuts the message to whole lines beforehand.
    status_ = new ElidedLabel(QString(), statusFont, Ink::secondary, body_, Qt::ElideNone);
    status_->setObjectName(QStringLiteral("statusLine"));
    status_->setContentsMargins(sideInset, 4, sideInset, 0);
    status_->setVisible(false);
    stack_->addWidget(status_);
    buildFooter();
    layout_->addWidget(body_);
    clock_.setInterval(tickInterval);
    // Connected here but started only in showEvent.
    connect(&clock_, &QTimer::timeout, this, &MenuView::scheduleRebuild);
}

void MenuView::buildHeader() {
    auto* header = new QWidget(body_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(sideInset, 14, sideInset, 10);
    // Baseline alignment keeps the title level with the state text in the cluster beside it.
    row->addWidget(new ElidedLabel(appName, PanelStyle::font(titleSize, QFont::DemiBold),
                                   Ink::primary, header, Qt::ElideNone),
                   0, Qt::AlignBaseline);
    row->addStretch();
    auto* cluster = new QHBoxLayout;
    cluster->setSpacing(clusterSpacing);
    // Hidden until a model asks for the live indicator.
    ripple_ = new RippleIndicator(rippleSize, ripplePeriod, Ink::green, header);
    ripple_->setObjectName(QStringLiteral("liveIndicator"));
    ripple_->setVisible(false);
    cluster->addWidget(ripple_, 0, Qt::AlignVCenter);
    state_ = new ElidedLabel(QString(), PanelStyle::font(stateSize), Ink::secondary, header);
    state_->setObjectName(QStringLiteral("headerState"));
    cluster->addWidget(state_, 0, Qt::AlignVCenter);
    row->addLayout(cluster);
    stack_->addWidget(header);
}

void MenuView::buildContent() {
    content_ = new QWidget(body_);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(contentInset, 0, contentInset, 8);
    stack->setSpacing(contentSpacing);
    activeLabel_ = sectionLabel(QStringLiteral("Active"), content_);
    activeLabel_->setVisible(false);
    stack->addWidget(activeLabel_);
    linkCard_ = new Card(-1, content_);
    linkCard_->setVisible(false);
    stack->addWidget(linkCard_);
    stack->addWidget(sectionLabel(QStringLiteral("Local apps"), content_));
    appCard_ = new Card(separatorIndent, content_);
    stack->addWidget(appCard_);

    // The placeholders are parented to the app card. updateApps hands one of them to the card as
    // its only row when there are no app rows to show.
    lookingForApps_ = new QWidget(appCard_);
    lookingForApps_->setObjectName(QStringLiteral("lookingForApps"));
    auto* row = new QHBoxLayout(lookingForApps_);
    row->setContentsMargins(emptyInset, emptyInset, emptyInset, emptyInset);
    row->setSpacing(emptySpacing);
    row->addWidget(new LoadingSpinner(spinnerSize, spinnerPeriod, Ink::secondary, lookingForApps_),
                   0, Qt::AlignVCenter);
    row->addWidget(new ElidedLabel(QStringLiteral("Looking for local apps\u2026"),
                                   PanelStyle::font(emptyTextSize), Ink::secondary,
                                   lookingForApps_),
                   1, Qt::AlignVCenter);
    lookingForApps_->setVisible(false);
    noApps_ = new ElidedLabel(QStringLiteral("No HTTP ports on localhost"),
                              PanelStyle::font(emptyTextSize), Ink::secondary, appCard_);
    noApps_->setObjectName(QStringLiteral("noApps"));
    noApps_->setContentsMargins(emptyInset, emptyInset, emptyInset, emptyInset);
    noApps_->setVisible(false);
    // content_ sits between the header and the status line; updateScrolling may later swap it for
    // a scroll area in the same place.
    stack_->addWidget(content_);
}

void MenuView::buildFooter() {
    auto* footer = new QWidget(body_);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(sideInset, 10, sideInset, 10);
    row->setSpacing(footerSpacing);
    restart_ = new TextButton(QStringLiteral("Restart"), TextButton::Look::footer, footer);
    restart_->setObjectName(QStringLiteral("restartButton"));
    restart_->setVisible(false);
    connect(restart_, &QAbstractButton::clicked, this, [this] {
        if (actions_.restart)
            actions_.restart();
    });
    row->addWidget(restart_);
    requests_ = new TextButton(QStringLiteral("Requests"), TextButton::Look::footer, footer);
    requests_->setObjectName(QStringLiteral("requestsButton"));
    // Shown only when a requests action exists.
    requests_->setVisible(bool(actions_.openRequests));
    connect(requests_, &QAbstractButton::clicked, this, [this] { actions_.openRequests(); });
    row->addWidget(requests_);
    row->addStretch();
    quit_ = new TextButton(QStringLiteral("Quit"), TextButton::Look::footer, footer);
    quit_->setObjectName(QStringLiteral("quitButton"));
    connect(quit_, &QAbstractButton::clicked, this, [this] {
        if (actions_.quit)
            actions_.quit();
    });
    row->addWidget(quit_);
    stack_->addWidget(footer);
}

// stale_ is set even when nothing is queued: a hidden panel queues no pass, and showEvent rebuilds
// it. pending_ merges any number of requests into one pass.
void MenuView::scheduleRebuild() {
    stale_ = true;
    if (pending_ || !isVisible())
        return;
    pending_ = true;
    // A zero delay runs the pass from the event loop after the current handler returns.
    QTimer::singleShot(0, this, &MenuView::runPendingRebuild);
}

void MenuView::runPendingRebuild() {
    // A row that left while one of its controls is held pressed would take the click with it,
    // and a control that moves under the pointer would take a release meant for another.
    if (controlHeld()) {
        // Retries every 50 ms until no button is down. pending_ stays set meanwhile, so new
        // requests do not queue more passes.
        QTimer::singleShot(heldRetryInterval, this, &MenuView::runPendingRebuild);
        return;
    }
    pending_ = false;
    rebuildNow();
}

bool MenuView::controlHeld() const {
    // findChildren searches the whole tree, so buttons inside rows count too.
    const auto buttons = findChildren<QAbstractButton*>();
    return std::any_of(buttons.cbegin(), buttons.cend(),
                       [](const QAbstractButton* button) { return button->isDown(); });
}

void MenuView::rebuildNow() {
    // Cleared before pulling, so a request arriving during the render marks the view stale again.
    stale_ = false;
    PanelModel model = source_();
    // An equal model changes nothing, not even the tab order.
    if (shown_ && *shown_ == model)
        return;
    render(model);
    shown_ = std::move(model);
    updateTabOrder();
}

void MenuView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Rebuilding before focusing lets the focus land on the current rows instead of rows about to
    // go.
    if (stale_)
        rebuildNow();
    focusFirstControl();
    // The clock runs only while the panel is shown; hideEvent stops it.
    clock_.start();
}

void MenuView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    clock_.stop();
}

void MenuView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // A top-level panel has no frame of its own: it draws one that sets it off from what lies
    // behind.
    if (isWindow())
        PanelFrame::paint(painter, rect(), event->rect(), look_, palette());
    else
        painter.fillRect(rect(), palette().color(QPalette::Window));
}

void MenuView::setFrameLook(PanelFrame::Look look) {
    // The same look changes nothing and costs no resize.
    if (look == look_)
        return;
    look_ = look;
    // The margins give the frame's shadow room outside the body.
    layout_->setContentsMargins(PanelFrame::shadowMargins(look));
    fitToContent();
    update();
}

void MenuView::fitToContent() {
    // A plain resize: changing size constraints of an open window makes some window managers
    // take its focus away, which closes the panel.
    body_->layout()->activate();
    layout_->activate();
    const QMargins frame = layout_->contentsMargins();
    // The width is the body's fixed width plus the frame's side margins; the height is whatever
    // the layout now asks for.
    resize(panelWidth + frame.left() + frame.right(), layout_->sizeHint().height());
}

void MenuView::render(const PanelModel& model) {
    // Updates run from the event loop (a deferred request, the clock, opening the panel), never
    // inside a handler of one of the panel's widgets, so rows that went can go at once.
    state_->setFullText(model.statusText);
    ripple_->setVisible(model.liveIndicator);
    updateLinks(model);
    updateApps(model);
    updateScrolling(model);
    if (model.statusMessage) {
        // The width the message must wrap within, inside the side insets.
        const int width = panelWidth - 2 * sideInset;
        status_->setFullText(
            clampToLines(*model.statusMessage, status_->font(), width, statusMaxLines));
        status_->setToolTip(*model.statusMessage);
    }
    // Without a message the line is hidden and keeps its old text unseen.
    status_->setVisible(model.statusMessage.has_value());
    // Restart needs both a configured state and a restart action.
    restart_->setVisible(model.configured && actions_.restart);
    // The panel is always exactly as high as what it shows, and takes a new height at once
    // rather than at the next layout pass.
    fitToContent();
}

void MenuView::updateLinks(const PanelModel& model) {
    // Link rows are kept by host, so a link keeps its row across updates.
    const RowUpdate<LinkRow> update = updateRows(
        linkRows_, model.links, [](const LinkRowModel& link) { return link.link.host; }, actions_,
        linkCard_);
    // The card gets its new rows before the gone ones are deleted.
    linkCard_->setRows(update.order);
    qDeleteAll(update.gone);
    // With no links, the Active heading and its card both disappear.
    activeLabel_->setVisible(!update.order.isEmpty());
    linkCard_->setVisible(!update.order.isEmpty());
}

void MenuView::updateApps(const PanelModel& model) {
    // App rows are kept by port.
    const RowUpdate<AppRow> update = updateRows(
        appRows_, model.apps, [](const AppRowModel& app) { return app.row.port; }, actions_,
        appCard_);
    QList<QWidget*> order = update.order;
    // While apps are being looked for, the spinner row replaces any app rows. Those rows stay in
    // appRows_ for the next update.
    if (model.lookingForApps)
        order = {lookingForApps_};
    else if (order.isEmpty())
        order = {noApps_};
    appCard_->setRows(order);
    qDeleteAll(update.gone);
}

void MenuView::updateScrolling(const PanelModel& model) {
    // The choice rests on an estimate from the row counts, not on measured heights.
    const bool scrolls = contentScrolls(estimatedHeight(model.links.size(), model.apps.size()));
    // Nothing to do when the scroll area already matches the need.
    if (scrolls == (scroll_ != nullptr))
        return;
    if (scrolls) {
        scroll_ = new QScrollArea(body_);
        scroll_->setObjectName(QStringLiteral("contentScroll"));
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_->setWidgetResizable(true);
        scroll_->setFixedHeight(scrollHeight);
        scroll_->viewport()->setAutoFillBackground(false);
        content_->setAutoFillBackground(false);
        // replaceWidget returns the layout item, which is deleted. setWidget then moves content_
        // into the scroll area.
        delete stack_->replaceWidget(content_, scroll_);
        scroll_->setWidget(content_);
        // Shown explicitly because it was added after the panel may already be visible.
        scroll_->show();
        return;
    }
    // takeWidget gives content_ back before the scroll area is deleted, so it does not go down
    // with it.
    QWidget* content = scroll_->takeWidget();
    delete stack_->replaceWidget(scroll_, content);
    delete scroll_;
    scroll_ = nullptr;
    // Shown again after moving back into the body's layout.
    content->show();
}

QList<QWidget*> MenuView::controls() const {
    QList<QWidget*> chain;
    // Follows the order of the rows last rendered. Before the first render, only the footer
    // buttons are in the chain.
    if (shown_) {
        for (const LinkRowModel& link : shown_->links) {
            if (const LinkRow* row = linkRows_.value(link.link.host))
                chain += row->controls();
        }
        for (const AppRowModel& app : shown_->apps) {
            if (const AppRow* row = appRows_.value(app.row.port))
                chain += row->control();
        }
    }
    // The footer buttons come last, including Restart and Requests while hidden.
    chain << restart_ << requests_ << quit_;
    return chain;
}

void MenuView::updateTabOrder() {
    const QList<QWidget*> chain = controls();
    // Chaining each pair in turn makes Tab walk the list from start to end.
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain.at(i - 1), chain.at(i));
}

void MenuView::focusFirstControl() {
    for (QWidget* control : controls()) {
        // A share switch that is not available is skipped even though it is enabled.
        const auto* toggle = dynamic_cast<const ShareSwitch*>(control);
        if (control->isVisibleTo(this) && control->isEnabled() &&
            (!toggle || toggle->isAvailable())) {
            control->setFocus(Qt::PopupFocusReason);
            // What Tab sets, and what shows the ring.
            window()->setAttribute(Qt::WA_KeyboardFocusChange);
            // Repaints the control so its focus ring appears now.
            control->update();
            return;
        }
    }
}

/*
 * Shows who has visited, in a six-column table with a line below counting requests turned away. It
 * also lets clicks on widgets named "visitors:" plus a host, anywhere in the app, open such a
 * view. VisitorsWindow pulls a snapshot from its Source on each refresh. Refresh runs when the
 * window is shown and then on a timer that stops while the window is hidden. VisitorsLineClicks
 * filters every event in the app: it gives matching widgets a pointing-hand cursor on hover, and
 * on a left-button release it passes the host part of the name to its callback.
 */
#include "ui/VisitorsWindow.h"

#include "ui/BrowserName.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

const QString linePrefix = QStringLiteral("visitors:");
constexpr int initialWidth = 720;
constexpr int initialHeight = 260;

QString timeOfDay(const QDateTime& when) {
    // Local clock time with no date, so visits at the same time on different days read alike.
    return when.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString counted(qint64 count, const QString& one, const QString& many) {
    // For example, 1 gives "1 request refused" and 0 gives "0 requests refused".
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

// Empty when nothing was turned away, as on every link without a passphrase.
QString turnedAwayText(const TurnedAway& turnedAway) {
    // When only one count is non-zero, both are still shown, as in "3 login pages shown, 0
    // requests refused".
    if (turnedAway.loginPages == 0 && turnedAway.refused == 0)
        return {};
    return QStringLiteral("Not counted as visitors in the last hour: %1, %2")
        .arg(counted(turnedAway.loginPages, QStringLiteral("login page shown"),
                     QStringLiteral("login pages shown")),
             counted(turnedAway.refused, QStringLiteral("request refused"),
                     QStringLiteral("requests refused")));
}

} // namespace

VisitorsWindow::VisitorsWindow(const QString& title, Source source, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)), table_(new QTreeWidget(this)),
      turnedAway_(new QLabel(this)) {
    setWindowTitle(title);
    table_->setRootIsDecorated(false);
    table_->setHeaderLabels({QStringLiteral("Address"), QStringLiteral("Browser"),
                             QStringLiteral("First seen"), QStringLiteral("Last seen"),
                             QStringLiteral("Last path"), QStringLiteral("Requests")});
    // Every column fits its contents and none stretches to fill the width.
    table_->header()->setStretchLastSection(false);
    table_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(turnedAway_);
    // Hidden until a refresh finds something turned away.
    turnedAway_->hide();
    resize(initialWidth, initialHeight);
    // Only set up here; showEvent starts the timer.
    connect(&timer_, &QTimer::timeout, this, &VisitorsWindow::refresh);
    timer_.setInterval(refreshInterval);
}

void VisitorsWindow::refresh() {
    const Seen seen = source_();
    // Every refresh deletes and rebuilds all the rows, so any selection is lost.
    table_->clear();
    for (const VisitorDetail& visitor : seen.visitors) {
        auto* item = new QTreeWidgetItem({visitor.address, browserName(visitor.userAgent),
                                          timeOfDay(visitor.firstSeen), timeOfDay(visitor.lastSeen),
                                          visitor.lastPath, QString::number(visitor.requests)});
        // Column 1 shows the short browser name; its tooltip keeps the full user agent.
        item->setToolTip(1, visitor.userAgent);
        table_->addTopLevelItem(item);
    }
    const QString turnedAway = turnedAwayText(seen.turnedAway);
    turnedAway_->setText(turnedAway);
    turnedAway_->setVisible(!turnedAway.isEmpty());
}

void VisitorsWindow::showEvent(QShowEvent* event) {
    // Refreshes before the timer starts, so the window never shows old rows until the first tick.
    refresh();
    timer_.start();
    QWidget::showEvent(event);
}

void VisitorsWindow::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

VisitorsLineClicks::VisitorsLineClicks(std::function<void(const QString& host)> open)
    : open_(std::move(open)) {
    qApp->installEventFilter(this);
}

VisitorsLineClicks::~VisitorsLineClicks() {
    qApp->removeEventFilter(this);
}

bool VisitorsLineClicks::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Every other event type passes straight through. This filter sees each event in the app.
    if (type != QEvent::MouseButtonRelease && type != QEvent::Enter)
        return false;
    const QString name = watched->objectName();
    if (!name.startsWith(linePrefix))
        return false;
    // Only widgets can take a cursor; any other object with a matching name is ignored.
    auto* line = qobject_cast<QWidget*>(watched);
    if (!line)
        return false;
    if (type == QEvent::Enter) {
        line->setCursor(Qt::PointingHandCursor);
        // Enter is not consumed, so the widget still gets its own hover handling.
        return false;
    }
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    // A widget named "visitors:shop" passes "shop". Returning true swallows the release, so the
    // widget itself never sees it.
    open_(name.mid(linePrefix.size()));
    return true;
}

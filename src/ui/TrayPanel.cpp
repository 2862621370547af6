#include "ui/TrayPanel.h"

#include "platform/X11Desktop.h"
#include "ui/MenuBarIcon.h"
#include "ui/PopupPlacement.h"
#include "ui/SwayPlacement.h"
#include "ui/TrayHost.h"
#include "ui/TrayInk.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>

namespace {

// A click on the icon that took the focus from the panel arrives just after the panel closed: it
// must not reopen it.
constexpr qint64 reopenGuardMs = 300;
// The window manager may still move the focus away right after the panel opens (the tray host
// took it for the click, or it falls back after the panel last closed); a loss of focus that
// soon is taken back instead of closing the panel. Not on Wayland: there the focus moves only
// when the user moves it (the tray host never takes it), and taking it back would steal it from
// the window the user went to.
constexpr qint64 openingFocusMs = 600;
// How often, and how many times, to look whether the tray has placed the icon yet.
constexpr std::chrono::milliseconds placementInterval{500};
constexpr int placementLooks = 20;
// sway knows the panel's window a moment after it is shown: asked again this often, for a second.
constexpr std::chrono::milliseconds swayMoveRetry{25};
constexpr int swayMoveAttempts = 40;

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Whether translucent pixels of a window show what lies behind it. Every Wayland compositor
// composites; on X11 only while a compositing manager runs.
bool desktopComposites() {
    return onWayland() || X11Desktop::compositing();
}

} // namespace

TrayPanel::TrayPanel(PanelActions actions, MenuView::ModelSource source) {
    quit_ = std::move(actions.quit);
    actions.quit = [this] { quit(); };
    view_ = std::make_unique<MenuView>(std::move(actions), std::move(source));
    view_->setWindowTitle(QStringLiteral("Skerrow"));
    view_->installEventFilter(this);
    takesBackEarlyFocus_ = !onWayland();
    onX11_ = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        openWindow();
        return;
    }
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setToolTip(QStringLiteral("Skerrow"));
    updateIcon();
    // A click toggles the panel. The second click of a double click is no click of its own, so
    // a double click opens the panel once instead of opening and closing it; the right button
    // opens the context menu.
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
                    toggle();
            });
    // A frameless tool window that takes the focus and closes when it loses it. A grabbing popup
    // would close as soon as the app counts as inactive, which on X11 happens while the popup
    // is still open, and Wayland gives a popup no place without a parent window.
    view_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // A window with an alpha channel from the start, so that it can show rounded corners and a
    // shadow whenever the desktop composites; it paints itself opaque when it does not.
    view_->setAttribute(Qt::WA_TranslucentBackground);
    frameForDesktop();
    tray_->show();
    if (onX11_)
        watchIconPlacement();
}

TrayPanel::~TrayPanel() {
    view_->removeEventFilter(this);
}

void TrayPanel::toggle() {
    if (tray_ && view_->isVisible()) {
        view_->hide();
        return;
    }
    if (tray_ && QDateTime::currentMSecsSinceEpoch() - closedAtMs_ < reopenGuardMs)
        return;
    open();
}

void TrayPanel::open() {
    if (!tray_) {
        openWindow();
        return;
    }
    if (view_->isVisible()) {
        view_->raise();
        view_->activateWindow();
        return;
    }
    openPopup();
}

void TrayPanel::openPopup() {
    // A compositor may have started or stopped since the panel last opened.
    frameForDesktop();
    view_->rebuildNow();
    view_->adjustSize();
    const QRect icon = tray_->geometry();
    const QPoint click = QCursor::pos();
    const QPoint anchor = icon.isEmpty() ? click : icon.center();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QMargins frame = PanelFrame::shadowMargins(view_->frameLook());
    view_->move(popupPosition(icon, click, screen->availableGeometry(), view_->size(), frame));
    // Wayland tells no client where its tray icon is nor lets it place a window; sway does let
    // it, through its socket: the panel goes below (or above) the bar's end, where trays sit.
    const QString sway = onX11_ ? QString() : SwayPlacement::socketPath();
    std::optional<QPoint> swayPosition;
    if (!sway.isEmpty()) {
        if (const auto area = SwayPlacement::focusedArea(sway)) {
            if (const auto corner = SwayPlacement::barCorner(*area))
                swayPosition = popupPosition(*corner, click, area->usable, view_->size(), frame);
        }
    }
    openedAtMs_ = QDateTime::currentMSecsSinceEpoch();
    view_->show();
    view_->raise();
    view_->activateWindow();
    if (swayPosition)
        placeOnSway(sway, *swayPosition, swayMoveAttempts);
    // The bar behind the icon may have changed with the desktop's theme, and the tray host may
    // have started after the app.
    updateIcon();
}

void TrayPanel::placeOnSway(const QString& socket, QPoint position, int attemptsLeft) {
    if (!view_->isVisible() ||
        SwayPlacement::moveWindow(socket, QCoreApplication::applicationPid(), view_->windowTitle(),
                                  position) ||
        attemptsLeft <= 1)
        return;
    QTimer::singleShot(swayMoveRetry, this, [this, socket, position, attemptsLeft] {
        placeOnSway(socket, position, attemptsLeft - 1);
    });
}

void TrayPanel::frameForDesktop() {
    const PanelFrame::Look look =
        desktopComposites() ? PanelFrame::Look::rounded : PanelFrame::Look::square;
    view_->setFrameLook(look);
    // Its width never changes. Saying so lets a tiling compositor (sway) float it as a popup
    // instead of tiling it across the screen: Wayland lets no app place its own window.
    const QMargins shadow = PanelFrame::shadowMargins(look);
    view_->setFixedWidth(MenuView::panelWidth + shadow.left() + shadow.right());
}

void TrayPanel::openWindow() {
    view_->rebuildNow();
    view_->show();
    view_->raise();
    view_->activateWindow();
}

void TrayPanel::lostFocus() {
    if (!tray_ || !view_->isVisible())
        return;
    if (takesBackEarlyFocus_ &&
        QDateTime::currentMSecsSinceEpoch() - openedAtMs_ < openingFocusMs) {
        QTimer::singleShot(0, view_.get(), [view = view_.get()] { view->activateWindow(); });
        return;
    }
    view_->hide();
}

void TrayPanel::quit() {
    // Quitting ends the links while the app waits for up to a few seconds: the panel goes first,
    // at once, rather than standing frozen until then.
    view_->hide();
    QTimer::singleShot(0, this, [this] {
        if (quit_)
            quit_();
    });
}

void TrayPanel::updateIcon() {
    const QPalette palette = QGuiApplication::palette();
    TrayInk::Tray tray;
    if (onX11_) {
        tray.foreground = X11Desktop::trayForeground();
        tray.background = trayBackground();
    }
    // A host that draws a named symbolic icon in a grey of its own gets no name, only the dots.
    tray.unseenBar = !onX11_ && TrayHost::drawsPixmapsAsGiven();
    const QColor colour = TrayInk::dots(tray, palette.color(QPalette::WindowText));
    if (colour == iconColour_)
        return;
    iconColour_ = colour;
    tray_->setIcon(MenuBarIcon::trayIcon(colour, palette.color(QPalette::HighlightedText),
                                         !tray.unseenBar, TrayInk::halo(tray)));
}

std::optional<QColor> TrayPanel::trayBackground() const {
    const QRect icon = tray_->geometry();
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (icon.isEmpty() || !screen)
        return std::nullopt;
    // The icon's place in the screen's own pixels.
    const qreal ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    const QRect pixels((icon.topLeft() - origin) * ratio + origin, icon.size() * ratio);
    const std::optional<QImage> shown = X11Desktop::screenImage(pixels);
    return shown ? TrayInk::background(*shown) : std::nullopt;
}

void TrayPanel::watchIconPlacement() {
    iconPlacement_.setInterval(placementInterval);
    connect(&iconPlacement_, &QTimer::timeout, this, [this] {
        ++placementLooks_;
        if (!tray_->geometry().isEmpty() || placementLooks_ >= placementLooks) {
            iconPlacement_.stop();
            updateIcon();
        }
    });
    iconPlacement_.start();
}

bool TrayPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_.get())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        if (tray_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            view_->hide();
            return true;
        }
        break;
    case QEvent::WindowDeactivate:
        lostFocus();
        break;
    case QEvent::Hide:
        closedAtMs_ = QDateTime::currentMSecsSinceEpoch();
        break;
    case QEvent::ApplicationPaletteChange:
        if (tray_) {
            iconColour_ = QColor();
            updateIcon();
        }
        break;
    case QEvent::Close:
        // Without a tray the window is the app: closing it quits, as with any window app.
        if (!tray_ && quit_) {
            quit();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

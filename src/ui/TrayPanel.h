#pragma once

#include "ui/MenuView.h"

#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <optional>

// The app's place on the desktop: a tray icon whose click opens the panel as a frameless popup
// next to it, closed again by a click elsewhere, by losing focus or by Escape. Without any tray
// host the panel opens as a small ordinary window instead, so the app stays usable.
class TrayPanel : public QObject {
public:
    TrayPanel(PanelActions actions, MenuView::ModelSource source);
    ~TrayPanel() override;

    MenuView& view() { return *view_; }
    const MenuView& view() const { return *view_; }
    // The tray icon, for its menu and tooltip; null without a tray host.
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }

    // Opens the panel next to the tray icon, or closes it when it is open.
    void toggle();
    // Shows the panel, or brings it to the front when it is already open.
    void open();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openPopup();
    // On sway, moves the panel to `position` once the compositor has mapped it.
    void placeOnSway(const QString& socket, QPoint position, int attemptsLeft);
    // Rounded with a shadow where the desktop composites, square where it does not.
    void frameForDesktop();
    void openWindow();
    // The panel lost the focus: it closes, unless that came right as it opened.
    void lostFocus();
    void updateIcon();
    // What the tray shows behind the icon, where the screen can be read.
    std::optional<QColor> trayBackground() const;
    // Until the tray has placed the icon nothing can be read there: looks again now and then.
    void watchIconPlacement();
    void quit();

    std::unique_ptr<MenuView> view_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::function<void()> quit_;
    // When the popup last closed: the click on the icon that closes it must not reopen it.
    qint64 closedAtMs_ = 0;
    qint64 openedAtMs_ = 0;
    bool takesBackEarlyFocus_ = true;
    bool onX11_ = false;
    QColor iconColour_;
    QTimer iconPlacement_;
    int placementLooks_ = 0;
};

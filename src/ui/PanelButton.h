#pragma once

#include <QAbstractButton>

// The base of the panel's own controls: Enter activates as Space does, and the arrow keys move
// the focus through the panel's controls as Tab and Shift+Tab do. A press of the pointer takes
// the focus ring off, as Tab shows it.
class PanelButton : public QAbstractButton {
public:
    explicit PanelButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

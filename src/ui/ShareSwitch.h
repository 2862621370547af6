#pragma once

#include "ui/PanelButton.h"

// A small on/off switch, green when on. It shows what it is given and keeps no position of its
// own: a click only asks for the change, and the next update shows the result. Screen readers
// see a toggle button whose state is the switch's position.
class ShareSwitch : public PanelButton {
public:
    explicit ShareSwitch(bool on, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }
    // A switch that cannot act now keeps the keyboard focus and its place in the Tab order, so
    // whoever toggled it stays there while the operation runs; it is drawn dimmed, tells
    // assistive tools it is unavailable, and ignores clicks and keys.
    void setAvailable(bool available);
    bool isAvailable() const { return available_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The position changes only when the state says so.
    void nextCheckState() override {}
    bool hitButton(const QPoint& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool available_ = true;
};

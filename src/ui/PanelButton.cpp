/*
 * Keyboard handling for the panel's buttons: Enter clicks, the arrows step the focus, and a mouse
 * press clears the window's keyboard-focus flag so the focus ring hides.
 */
#include "ui/PanelButton.h"

#include <QKeyEvent>
#include <QMouseEvent>

PanelButton::PanelButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void PanelButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter with Ctrl, Shift or Alt held falls through to the base handler instead of
        // clicking.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            click();
            return;
        }
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        focusNextPrevChild(true);
        return;
    case Qt::Key_Up:
    case Qt::Key_Left:
        focusNextPrevChild(false);
        return;
    default:
        break;
    }
    QAbstractButton::keyPressEvent(event);
}

void PanelButton::mousePressEvent(QMouseEvent* event) {
    window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
    QAbstractButton::mousePressEvent(event);
}

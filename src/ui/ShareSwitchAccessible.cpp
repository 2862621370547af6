/*
 * Registers a Qt accessibility factory that gives each ShareSwitch its own interface. The
 * interface reports the switch as checkable, checked and possibly unavailable, and its toggle and
 * press actions call click() only while the switch is enabled and available.
 */
#include "ui/ShareSwitchAccessible.h"

#include "ui/ShareSwitch.h"

#include <QAccessibleWidget>

namespace {

class ShareSwitchAccessible : public QAccessibleWidget {
public:
    explicit ShareSwitchAccessible(ShareSwitch* control)
        : QAccessibleWidget(control, QAccessible::Button) {}

    // A checkable button is what assistive tools announce as a toggle button.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = control()->isOn();
        state.disabled = state.disabled || !control()->isAvailable();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (canAct())
            names.prepend(toggleAction());
        return names;
    }

    // click() emits the switch's click without moving it, because ShareSwitch's nextCheckState
    // does nothing.
    void doAction(const QString& name) override {
        if (name != toggleAction() && name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (canAct())
            control()->click();
    }

private:
    ShareSwitch* control() const { return static_cast<ShareSwitch*>(widget()); }
    bool canAct() const { return control()->isEnabled() && control()->isAvailable(); }
};

// Returning nullptr for any other object leaves that object to Qt's other factories and built-in
// interfaces.
QAccessibleInterface* shareSwitchFactory(const QString& /*className*/, QObject* object) {
    if (auto* control = dynamic_cast<ShareSwitch*>(object))
        return new ShareSwitchAccessible(control);
    return nullptr;
}

} // namespace

void installShareSwitchAccessible() {
    // A function-local static runs its initializer only once, so repeated calls install the
    // factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(shareSwitchFactory);
        return true;
    }();
    static_cast<void>(installed);
}

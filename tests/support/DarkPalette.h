/*
 * Builds one dark QPalette for tests that need a dark desktop theme, giving the Active, Inactive
 * and Disabled groups the same colours.
 */
#pragma once

#include <QColor>
#include <QPalette>

// A dark theme, as a desktop's dark style sets it.
inline QPalette darkPalette() {
    QPalette pal;
    const QColor window(0x24, 0x24, 0x24);
    const QColor text(0xf2, 0xf2, 0xf2);
    // Setting all three groups alike means a widget's colours don't change when its window loses
    // focus or the widget is disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, window);
        pal.setColor(group, QPalette::WindowText, text);
        // Base is slightly darker than Window, so input fields stand apart from the window behind
        // them.
        pal.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        pal.setColor(group, QPalette::Text, text);
        pal.setColor(group, QPalette::Button, window);
        pal.setColor(group, QPalette::ButtonText, text);
        pal.setColor(group, QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
        pal.setColor(group, QPalette::Link, QColor(0x35, 0x84, 0xe4));
    }
    return pal;
}

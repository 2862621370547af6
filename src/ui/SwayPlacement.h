#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <optional>

// Placing the panel at the bar's corner where the compositor allows a client to. Wayland lets no
// client place its own window; sway does, through its IPC socket ($SWAYSOCK), which takes the
// same commands as its configuration ("move absolute position"). Other compositors: GNOME and
// KDE give a client no such way (KDE only to its own scripts), and without one the compositor
// places the panel as it places any small floating window.
namespace SwayPlacement {

// The output the user works on and the part of it that bars leave free.
struct Area {
    QRect output;
    QRect usable;
};

// The square at the trailing end of the bar that takes the strip between `output` and `usable`,
// where trays sit; absent when no bar takes room.
std::optional<QRect> barCorner(const Area& area);

// The focused output and its free area, from the sway that `socket` belongs to.
std::optional<Area> focusedArea(const QString& socket);
// Moves the floating window of process `pid` titled `title` to `position` in the compositor's
// layout; false when sway found no such window (yet) or could not be asked.
bool moveWindow(const QString& socket, qint64 pid, const QString& title, const QPoint& position);

// The socket of the sway session the app runs in, empty elsewhere.
QString socketPath();

} // namespace SwayPlacement

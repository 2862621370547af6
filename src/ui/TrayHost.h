#pragma once

// What the desktop's StatusNotifierItem hosts do with the icon they are given.
namespace TrayHost {

// A host draws the item's pixels as they are on a bar the app cannot see: waybar draws a
// symbolic icon in GTK's fixed grey whatever its style says, and takes the item's pixmap only
// when the item names no icon.
bool drawsPixmapsAsGiven();

} // namespace TrayHost

#pragma once

#include "ui/PanelModel.h"

#include <QString>

// The tray icon's tooltip: the app's name and the header's state in a line, with the links'
// projects and the one that ends first, or the local apps by name; then the status line when it
// shows anything. Same texts as the panel.
QString trayTooltip(const PanelModel& model);

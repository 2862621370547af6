#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <optional>

// The application's tray image: a ring of 32 dots on an 18-unit square, drawn in code at whatever
// size and pixel ratio the tray asks for. Like a template image only its coverage matters: it is
// painted in one colour chosen to contrast with the panel it sits on.
namespace MenuBarIcon {

constexpr int side = 18;

// The image at `scale` device pixels per unit (18 × scale pixels square), dots in `color`, each
// framed in `halo` when there is one.
QImage image(qreal scale, const QColor& color, const std::optional<QColor>& halo = std::nullopt);

// An icon that draws itself at any requested size: dots in `color`, and in `selectedColor`
// when the tray shows it highlighted. It goes by the icon-theme name `name`, if any.
QIcon icon(const QColor& color, const QColor& selectedColor, const QString& name = {});

// The symbolic icon the package installs into the icon theme, named by the icon-theme
// convention so that the tray host recolours it to suit its bar.
inline constexpr const char* themeName = "dev.skerrow.Skerrow-symbolic";

// The tray's icon: the drawn one, named after the theme's symbolic icon where the theme has it
// and `named` asks for it. A host that takes the name shows the theme's icon in its own colour;
// trays that draw the icon's pixels (XEmbed, or a host given no name) show the drawn dots. An
// unnamed icon comes in tray sizes only, for hosts that scale down the largest one; its dots
// are framed in `halo` when there is one.
QIcon trayIcon(const QColor& color, const QColor& selectedColor, bool named = true,
               const std::optional<QColor>& halo = std::nullopt);

} // namespace MenuBarIcon

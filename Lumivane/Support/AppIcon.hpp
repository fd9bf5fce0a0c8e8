#pragma once
// The app's identity on the desktop: the id that names its desktop entry and its icon in the
// icon theme (so that a window is linked to its launcher entry), and the icon itself, built into
// the program so that windows and the About tab show it without an install.
#include <QIcon>

namespace AppIcon {

/// The desktop entry's and the icon's name, without extension.
inline constexpr const char* appId = "io.sarnwick.Lumivane";

/// The app's own icon (SVG, drawn at any size).
QIcon icon();

}  // namespace AppIcon

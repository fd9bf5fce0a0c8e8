#pragma once
// The app's look on Linux: Fusion with explicit light and dark palettes (Qt 6.4 has no colour
// scheme hint to follow) and the freedesktop icon theme.
class QApplication;
class QPalette;

namespace AppStyle {

enum class Appearance { light, dark };

/// The palette of one look, complete in every role and colour group the style draws with.
QPalette palette(Appearance appearance);

/// Fusion (without etched disabled text), the given palette and the Adwaita icon theme.
void apply(QApplication& app, Appearance appearance = Appearance::light);

}  // namespace AppStyle

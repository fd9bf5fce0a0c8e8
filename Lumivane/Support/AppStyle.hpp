#pragma once
// The app's look on Linux: Fusion with explicit light and dark palettes (Qt 6.4 has no colour
// scheme hint to follow) and the freedesktop icon theme.
class QApplication;
class QColor;
class QPalette;

namespace AppStyle {

enum class Appearance { light, dark };

/// The palette of one look, complete in every role and colour group the style draws with.
QPalette palette(Appearance appearance);

/// Tertiary text (a folder beside a file name, a copyright line) in the look `palette` is of: a
/// step fainter than the secondary text (the PlaceholderText role), which Qt has no role for.
QColor tertiaryText(const QPalette& palette);

/// The fill of selected rows while their list does not have the keyboard focus (in the look
/// `palette` is of): a neutral shade the text colour reads on, where the focused list fills
/// them with the highlight.
QColor unemphasizedSelection(const QPalette& palette);

/// Green, orange and red text (an app that started, a device or instance in trouble, a store
/// near its cap) in the look `palette` is of: the status dots' hues read under 4.5:1 on the
/// light window.
QColor greenText(const QPalette& palette);
QColor orangeText(const QPalette& palette);
QColor redText(const QPalette& palette);

/// Fusion (without etched disabled text), the given palette and the Adwaita icon theme.
void apply(QApplication& app, Appearance appearance = Appearance::light);

}  // namespace AppStyle

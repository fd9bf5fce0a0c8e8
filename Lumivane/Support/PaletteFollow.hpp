#pragma once
// Colours taken from the palette a widget inherits, and taken again whenever that palette or the
// style changes. The app switches between light and dark by setting a new application palette:
// a colour copied into a widget's own palette, or a symbol painted into a pixmap, when the widget
// was built would otherwise keep the old look.
#include <functional>
#include <string_view>

#include <QColor>
#include <QPalette>
#include <QString>

class QLabel;
class QWidget;

namespace PaletteFollow {

/// A colour of a palette.
using Shade = std::function<QColor(const QPalette&)>;

/// The window text at `alpha` (0.35: tertiary marks, never text that must be read).
Shade text(double alpha = 1.0);
/// Secondary text: the palette's PlaceholderText, which reads at 4.5:1 or more on the window
/// and on text fields in both looks.
Shade secondary();
/// Tertiary text: a step fainter than secondary, still 4.5:1 or more (`AppStyle::tertiaryText`).
Shade tertiary();
/// Green, orange and red text of the look (`AppStyle::greenText`, `orangeText`, `redText`).
Shade green();
Shade orange();
Shade red();
/// A role of the palette as it is.
Shade role(QPalette::ColorRole role);
/// A colour that is the same in every palette.
Shade fixed(QColor colour);

/// Runs `apply` with the palette `widget` inherits (its parent's; the application's for a
/// window) now, and again whenever that palette or the style changes. One step per `name`: a
/// later call with the same name replaces the earlier one.
void follow(QWidget* widget, const QString& name, std::function<void(const QPalette&)> apply);

/// The widget's `role` in `shade` of the palette it inherits.
void colour(QWidget* widget, Shade shade, QPalette::ColorRole role = QPalette::WindowText);

/// The label shows `symbol` at `size` pixels in `shade` of the palette it inherits.
void symbol(QLabel* label, std::string_view symbol, int size, Shade shade);

}  // namespace PaletteFollow

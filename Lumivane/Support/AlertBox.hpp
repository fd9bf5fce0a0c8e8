#pragma once
// An alert as the app shows them: a warning with its title in bold, the message below in plain
// text (a file's name may be in it, never read as markup) and one OK button, which Escape also
// presses. Deleted when it closes. It is wide enough that a title bar shows its title whole,
// beside the window's own buttons; long words go into the message, which wraps.
#include <QString>

class QMessageBox;
class QWidget;

namespace AlertBox {

/// Not shown yet: a window opens it over itself; without a parent it stands on its own.
QMessageBox* make(const QString& title, const QString& message, QWidget* parent);

/// The least width of `box`: its title and a title bar's buttons side by side,
/// and never so narrow that the message wraps at every other word.
int minimumWidth(const QMessageBox& box);

}  // namespace AlertBox

#pragma once
// An alert as the app shows them: a warning with its title in bold, the message below in plain
// text (a file's name may be in it, never read as markup) and one OK button, which Escape also
// presses. Deleted when it closes.
#include <QString>

class QMessageBox;
class QWidget;

namespace AlertBox {

/// Not shown yet: a window opens it over itself; without a parent it stands on its own.
QMessageBox* make(const QString& title, const QString& message, QWidget* parent);

}  // namespace AlertBox

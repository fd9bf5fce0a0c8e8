#pragma once
// Return and Enter press the focused button, as Space does. Qt's buttons take only Space (a push
// button in a dialog takes Return as well, as its default): a keyboard user who reaches a tool
// button or a toolbar picker with Tab and presses Return got nothing.
class QApplication;

namespace ButtonKeys {

/// Installs the rule for every button of `app`'s windows; later calls do nothing.
void install(QApplication& app);

}  // namespace ButtonKeys

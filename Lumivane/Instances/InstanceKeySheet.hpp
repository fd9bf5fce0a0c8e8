#pragma once
// The sheet that asks for the key of a locked instance: a masked field, the command that prints
// the key on the instance's computer, and the sentence a failed try leaves. A thin widget over
// InstanceKeySheetModel, which it owns.
#include <QDialog>

#include "Instances/InstanceKeySheetModel.hpp"

class Clipboard;
class CodeBlock;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class InstanceKeySheet : public QDialog {
    Q_OBJECT
public:
    /// A window-modal sheet over `parent`; show it with open(). It closes itself when the model
    /// asks to.
    /// `keyCommand` is the command that prints the key, for the user to run on that computer.
    InstanceKeySheet(std::string title, InstanceKeySheetModel::Unlock unlock, const std::string& keyCommand,
                     Clipboard& clipboard, QWidget* parent = nullptr);

    InstanceKeySheetModel& model() const { return *model_; }
    QLineEdit& keyField() const { return *key_; }
    QLabel& problemLabel() const { return *problem_; }
    /// Under the field: that the key will be kept, or, when the keyring did not keep it, why.
    QLabel& keptLabel() const { return *promise_; }
    QPushButton& unlockButton() const { return *unlock_; }
    QPushButton& cancelButton() const { return *cancel_; }
    CodeBlock& command() const { return *command_; }
    bool progressShown() const;

    /// Cancel, Escape and closing the window.
    void reject() override;

    static constexpr const char* keptText =
        "Lumivane keeps the key in your keyring and asks for it only once per computer.";

private:
    void showState();

    InstanceKeySheetModel* model_ = nullptr;
    QLineEdit* key_ = nullptr;
    QLabel* problem_ = nullptr;
    QLabel* promise_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* unlock_ = nullptr;
    CodeBlock* command_ = nullptr;
};

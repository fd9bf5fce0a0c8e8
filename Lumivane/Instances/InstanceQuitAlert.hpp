#pragma once
// The alert that confirms ending an instance: the confirmation's title and message, a
// destructive button and Cancel. It only reports which was chosen.
#include <functional>

#include <QMessageBox>

#include "Instances/InstanceQuitConfirmation.hpp"

class InstanceQuitAlert : public QMessageBox {
    Q_OBJECT
public:
    /// A window-modal alert over `parent`; show it with open(). `onAnswer(true)` for the
    /// destructive button, `onAnswer(false)` for Cancel, Escape or closing it.
    InstanceQuitAlert(const InstanceQuitConfirmation& confirmation, std::function<void(bool confirmed)> onAnswer,
                      QWidget* parent = nullptr);

    QAbstractButton& confirmButton() const { return *confirm_; }
    QAbstractButton& cancelButton() const { return *cancel_; }
    /// The widest the folder's name is shown in the message before it is cut in its middle.
    static constexpr int folderWidth = 300;

private:
    QAbstractButton* confirm_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
};

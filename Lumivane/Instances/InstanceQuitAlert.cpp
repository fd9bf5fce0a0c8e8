#include "Instances/InstanceQuitAlert.hpp"

#include <QPushButton>

InstanceQuitAlert::InstanceQuitAlert(const InstanceQuitConfirmation& confirmation,
                                     std::function<void(bool confirmed)> onAnswer, QWidget* parent)
    : QMessageBox(parent) {
    setWindowModality(Qt::WindowModal);
    setIcon(QMessageBox::Warning);
    setWindowTitle(QString::fromStdString(confirmation.title));
    setText(QString::fromStdString(confirmation.title));
    setInformativeText(QString::fromStdString(confirmation.message));
    setTextFormat(Qt::PlainText);
    // The destructive button first, then Cancel, which Escape and Return choose.
    confirm_ = addButton(QString::fromStdString(confirmation.confirmLabel), QMessageBox::DestructiveRole);
    cancel_ = addButton("Cancel", QMessageBox::RejectRole);
    setDefaultButton(qobject_cast<QPushButton*>(cancel_));
    setEscapeButton(cancel_);
    connect(this, &QMessageBox::finished, this,
            [this, onAnswer = std::move(onAnswer)](int) { onAnswer(clickedButton() == confirm_); });
}

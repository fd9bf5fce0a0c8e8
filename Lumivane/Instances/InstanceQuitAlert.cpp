/*
 * Fills a message box from a finished confirmation, shortens a long folder name to fit, and turns
 * the way the box ended into one yes or no for the caller.
 */
#include "Instances/InstanceQuitAlert.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "Support/ShownText.hpp"

InstanceQuitAlert::InstanceQuitAlert(const InstanceQuitConfirmation& confirmation,
                                     std::function<void(bool confirmed)> onAnswer, QWidget* parent)
    : QMessageBox(parent) {
    setWindowModality(Qt::WindowModal);
    setIcon(QMessageBox::Warning);
    setWindowTitle(QString::fromStdString(confirmation.title));
    setText(QString::fromStdString(confirmation.title));
    // Plain text keeps a folder or app name that contains markup from being rendered as such.
    setTextFormat(Qt::PlainText);
    QString message = QString::fromStdString(confirmation.message);
    const QString folder = QString::fromStdString(confirmation.folder);
    // Found by the object name Qt gives it. It may not exist before setInformativeText() has run,
    // so the box's own font stands in for measuring and the lookup is repeated afterwards.
    auto* informative = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!folder.isEmpty() && message.contains(folder)) {
        // The folder stays on one line, cut in its middle when it is long; the whole on hover.
        const QFontMetrics metrics(informative ? informative->font() : font());
        message.replace(folder, ShownText::unbrokenPath(folder, metrics, folderWidth));
    }
    setInformativeText(message);
    informative = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (informative) {
        informative->setTextFormat(Qt::PlainText);
        if (!folder.isEmpty()) informative->setToolTip(folder);
    }
    // The destructive button first, then Cancel, which Escape and Return choose.
    confirm_ = addButton(QString::fromStdString(confirmation.confirmLabel), QMessageBox::DestructiveRole);
    cancel_ = addButton("Cancel", QMessageBox::RejectRole);
    setDefaultButton(qobject_cast<QPushButton*>(cancel_));
    setEscapeButton(cancel_);
    // Only a click on the destructive button counts as yes; Cancel, Escape and closing the box all
    // compare unequal and answer false.
    connect(this, &QMessageBox::finished, this,
            [this, onAnswer = std::move(onAnswer)](int) { onAnswer(clickedButton() == confirm_); });
}

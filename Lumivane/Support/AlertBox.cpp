#include "Support/AlertBox.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace AlertBox {

QMessageBox* make(const QString& title, const QString& message, QWidget* parent) {
    // The title leads in bold and the message follows, as an alert reads; a window-modal box
    // shows no title bar of its own.
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("window-alert"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    if (auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
    }
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace AlertBox

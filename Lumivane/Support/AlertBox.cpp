#include "Support/AlertBox.hpp"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "Support/ShownText.hpp"

namespace AlertBox {

namespace {

/// A title bar's close, maximise and minimise buttons and its margins, as desktops draw them.
constexpr int titleBarButtons = 160;
/// Room for a sentence of the message on a line or two.
constexpr int messageWidth = 380;

}  // namespace

int minimumWidth(const QMessageBox& box) {
    // The title bar's font is the desktop's; a bold application font is a fair stand-in.
    QFont bold = QApplication::font();
    bold.setBold(true);
    return std::max(messageWidth, QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + titleBarButtons);
}

QMessageBox* make(const QString& title, const QString& message, QWidget* parent) {
    // The title leads in bold and the message follows, as an alert reads; a window-modal box
    // shows no title bar of its own.
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("window-alert"));
    box->setTextFormat(Qt::PlainText);
    // The core's messages mark commands for the tool's Markdown readers; an alert shows the words.
    box->setInformativeText(ShownText::plainQ(message));
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    if (auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        // The box sizes itself to its contents whenever it is shown or restyled; the heading's
        // least width (which a new layout keeps) holds the whole box at its least width.
        int beside = 0;
        if (const auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
            beside += icon->sizeHint().width();
        if (const auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
            const QMargins margins = grid->contentsMargins();
            beside += margins.left() + margins.right() + std::max(0, grid->horizontalSpacing());
        }
        heading->setMinimumWidth(minimumWidth(*box) - beside);
    }
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace AlertBox

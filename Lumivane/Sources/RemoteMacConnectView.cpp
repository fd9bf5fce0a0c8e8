/*
 * Adds a masked token field and a level picker to the address sheet, which itself receives host,
 * port and callbacks, and gives both entries back as text.
 */
#include "Sources/RemoteMacConnectView.hpp"

#include <algorithm>

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

RemoteMacConnectView::RemoteMacConnectView(std::string host, std::string port, std::string token, std::string level,
                                           OnConnect onConnect, std::function<void()> onCancel, QWidget* parent)
    : AddressSheet({380, "desktopcomputer.and.macbook", "Connect to another computer",
                    "Stream a remote computer's log over the network.", "192.168.1.20 or workstation.local", "21570"},
                   std::move(host), std::move(port), std::move(onConnect), std::move(onCancel), parent) {
    token_ = new QLineEdit(QString::fromStdString(token), this);
    token_->setEchoMode(QLineEdit::Password);
    token_->setPlaceholderText("the relay's --token");
    level_ = new QComboBox(this);
    level_->addItem("Default", "default");
    level_->addItem("Info", "info");
    level_->addItem("Debug", "debug");
    // findData gives -1 for an unknown level, which max turns into 0, the "Default" entry; "debug"
    // gives 2.
    level_->setCurrentIndex(std::max(0, level_->findData(QString::fromStdString(level))));
    form().addRow("Token", token_);
    form().addRow("Level", level_);
    finish("The remote computer must run the Lumivane relay (the tool installed beside the app "
           "as lumivane — copy it over, then “lumivane relay install --token …”).",
           {token_});
}

// Password echo masks only the display; this is the token as typed, with no trimming.
std::string RemoteMacConnectView::token() const { return token_->text().toStdString(); }
// Reads the item's data, not its label: "debug" rather than "Debug", the form the constructor
// looks up.
std::string RemoteMacConnectView::level() const { return level_->currentData().toString().toStdString(); }

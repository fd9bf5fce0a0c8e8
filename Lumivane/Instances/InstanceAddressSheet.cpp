/*
 * Builds the dialog for typing a host and a port and ties it to the model that holds its state.
 * Edits flow from the fields into the model, whose fieldsChanged then decides whether Add is
 * enabled. Return in a field and a click on Add both end in the model's add(). Closing runs the
 * other way: the model emits closeRequested, and the handler here ends the dialog.
 */
#include "Instances/InstanceAddressSheet.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Instances/InstanceCard.hpp"

InstanceAddressSheet::InstanceAddressSheet(InstanceAddressSheetModel::Add add, QWidget* parent)
    : QDialog(parent), model_(new InstanceAddressSheetModel(std::move(add), this)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle("Add by Address");
    setFixedWidth(380);
    const PaletteFollow::Shade secondary = InstanceCard::secondary();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);

    auto* header = InstanceCard::sheetHeader(
        "network", "Add an instance by address",
        "For an instance that is not found by itself: on another network, or behind a forwarded port.", this);
    stack->addLayout(header);

    auto* form = new QFormLayout;
    host_ = new QLineEdit(this);
    host_->setPlaceholderText("192.168.1.20 or studio.local");
    port_ = new QLineEdit(this);
    port_->setPlaceholderText("the port the instance listens on");
    form->addRow("Host", host_);
    form->addRow("Port", port_);
    stack->addLayout(form);

    stack->addWidget(InstanceCard::label(
        "Lumivane remembers the address. If the instance runs on another computer, it asks for that computer's "
        "key once.",
        InstanceCard::caption, false, secondary, this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setAutoDefault(false);
    add_ = new QPushButton("Add", this);
    add_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(add_);
    stack->addLayout(buttons);

    connect(host_, &QLineEdit::textChanged, model_,
            [this](const QString& text) { model_->setHost(text.toStdString()); });
    connect(port_, &QLineEdit::textChanged, model_,
            [this](const QString& text) { model_->setPort(text.toStdString()); });
    connect(host_, &QLineEdit::returnPressed, model_, &InstanceAddressSheetModel::add);
    // Return can also click the default button, so add() may run twice for one key press; the
    // model's closed flag makes the second call do nothing.
    connect(port_, &QLineEdit::returnPressed, model_, &InstanceAddressSheetModel::add);
    connect(add_, &QPushButton::clicked, model_, &InstanceAddressSheetModel::add);
    connect(cancel_, &QPushButton::clicked, this, &InstanceAddressSheet::reject);
    connect(model_, &InstanceAddressSheetModel::fieldsChanged, this,
            [this] { add_->setEnabled(model_->address().has_value()); });
    // The result is Rejected after a successful add too: the caller learns of an address through
    // the Add action, not through the result code.
    connect(model_, &InstanceAddressSheetModel::closeRequested, this, [this] { QDialog::done(QDialog::Rejected); });
    // Both fields start empty and no fieldsChanged has been emitted yet, so the first state is set
    // by hand.
    add_->setEnabled(false);
}

// Cancel and Escape arrive here. While the model is open this only calls cancel(), whose
// closeRequested comes back to the handler above and calls done(); QDialog::reject() is left for a
// call after that.
void InstanceAddressSheet::reject() {
    if (!model_->closed()) return model_->cancel();
    QDialog::reject();
}

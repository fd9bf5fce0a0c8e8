/*
 * Shows the state of the storage limit model and passes the user's actions back to it. The widgets
 * decide nothing themselves: a pick, "Apply" or an answer to the confirmation calls the model, and
 * its changed signal brings refresh(), which redraws the picker and button and opens the
 * confirmation when the model asks for one.
 */
#include "Settings/GeneralSettingsView.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "Settings/SettingsStyle.hpp"
#include "Settings/StorageLimitModel.hpp"

GeneralSettingsView::GeneralSettingsView(StorageLimitModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* group = new QGroupBox("Storage");
    auto* form = new QVBoxLayout(group);
    auto* row = new QFormLayout;
    picker_ = new QComboBox;
    for (const auto& choice : StorageLimitModel::choices())
        picker_->addItem(QString::fromStdString(choice.label), choice.gigabytes);
    row->addRow("Maximum database size", picker_);
    form->addLayout(row);
    form->addWidget(SettingsStyle::caption(StorageLimitModel::caption));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    apply_ = new QPushButton("Apply");
    buttons->addWidget(apply_);
    form->addLayout(buttons);
    layout->addWidget(group);
    layout->addStretch(1);

    // activated fires for the user's picks only, so setCurrentIndex() in refresh() does not come
    // back here as a new selection. The size travels as the item's data, not as its label.
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { model_.select(picker_->itemData(index).toDouble()); });
    connect(apply_, &QPushButton::clicked, this, [this] { model_.apply(); });
    connect(&model_, &StorageLimitModel::changed, this, &GeneralSettingsView::refresh);
    refresh();
}

void GeneralSettingsView::showEvent(QShowEvent* event) {
    model_.shown();
    QWidget::showEvent(event);
}

// Runs on each change of the model, so it has to be repeatable: while a confirmation exists,
// another change does not open a second one.
void GeneralSettingsView::refresh() {
    picker_->setCurrentIndex(model_.selectedIndex());
    apply_->setEnabled(model_.applyEnabled());
    if (model_.confirmShrink() && !confirmation_) {
        auto* box = new QMessageBox(QMessageBox::Warning, StorageLimitModel::confirmationTitle,
                                    QString::fromStdString(model_.confirmationMessage()), QMessageBox::NoButton, this);
        // Closing deletes the box, which empties the QPointer confirmation_ and lets a later
        // request open a new one.
        box->setAttribute(Qt::WA_DeleteOnClose);
        auto* destroy = box->addButton("Apply and delete oldest", QMessageBox::DestructiveRole);
        // Return and Escape both keep the data: deleting takes a deliberate click.
        auto* keep = box->addButton(QMessageBox::Cancel);
        box->setDefaultButton(keep);
        box->setEscapeButton(keep);
        connect(box, &QMessageBox::buttonClicked, this, [this, destroy](QAbstractButton* button) {
            if (button == destroy) model_.confirm();
            else model_.cancel();
        });
        connect(box, &QMessageBox::rejected, this, [this] { model_.cancel(); });
        confirmation_ = box;
        // open() returns at once, so the answer arrives through the connections above.
        box->open();
    }
}

#include "Instances/InstanceKeySheet.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Instances/InstanceCard.hpp"
#include "Widgets/CodeBlock.hpp"

InstanceKeySheet::InstanceKeySheet(std::string title, InstanceKeySheetModel::Unlock unlock,
                                   const std::string& keyCommand, Clipboard& clipboard, QWidget* parent)
    : QDialog(parent), model_(new InstanceKeySheetModel(std::move(title), std::move(unlock), this)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle("Enter Key");
    setFixedWidth(400);
    const PaletteFollow::Shade secondary = InstanceCard::secondary();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    // The height follows the contents at the sheet's width (below); left to the layout, the
    // wrapping texts would ask for the height they take at their narrowest.
    stack->setSizeConstraint(QLayout::SetNoConstraint);

    auto* header = InstanceCard::sheetHeader("key", "Enter the key for this instance",
                                             QString::fromStdString(model_->title()), this);
    stack->addLayout(header);

    stack->addWidget(InstanceCard::label("An instance answers only to the key of the computer it runs on. On that "
                                         "computer, run this and paste the line it prints:",
                                         InstanceCard::callout, false, secondary, this));
    // The user types this on another computer: it shows whole, beside its copy button.
    command_ = new CodeBlock(QString::fromStdString(keyCommand), clipboard, this, CodeBlock::Overflow::wrap);
    stack->addWidget(command_);

    key_ = new QLineEdit(this);
    key_->setEchoMode(QLineEdit::Password);
    key_->setPlaceholderText("lvk1…");
    key_->setAccessibleName("Key");
    stack->addWidget(key_);

    problem_ = InstanceCard::label({}, InstanceCard::callout, false, PaletteFollow::red(), this);
    stack->addWidget(problem_);

    promise_ = InstanceCard::label(keptText, InstanceCard::caption, false, secondary, this);
    stack->addWidget(promise_);

    auto* buttons = new QHBoxLayout;
    progress_ = InstanceCard::spinner(this);
    buttons->addWidget(progress_);
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setAutoDefault(false);
    unlock_ = new QPushButton("Unlock", this);
    unlock_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(unlock_);
    stack->addLayout(buttons);

    connect(key_, &QLineEdit::textChanged, model_, [this](const QString& text) { model_->setKey(text.toStdString()); });
    connect(key_, &QLineEdit::returnPressed, model_, &InstanceKeySheetModel::unlock);
    connect(unlock_, &QPushButton::clicked, model_, [this] {
        // Once a key opened, the button only closes the sheet.
        if (model_->notKept()) model_->cancel();
        else model_->unlock();
    });
    connect(cancel_, &QPushButton::clicked, this, &InstanceKeySheet::reject);
    connect(model_, &InstanceKeySheetModel::keyChanged, this, &InstanceKeySheet::showState);
    connect(model_, &InstanceKeySheetModel::tryingChanged, this, &InstanceKeySheet::showState);
    connect(model_, &InstanceKeySheetModel::problemChanged, this, &InstanceKeySheet::showState);
    connect(model_, &InstanceKeySheetModel::notKeptChanged, this, &InstanceKeySheet::showState);
    connect(model_, &InstanceKeySheetModel::closeRequested, this, [this] { QDialog::done(QDialog::Rejected); });
    showState();
    // The key is what the user came to paste: the field has focus when the sheet shows.
    key_->setFocus(Qt::OtherFocusReason);
}

void InstanceKeySheet::showState() {
    if (const auto& notKept = model_->notKept()) {
        // The promise under the field no longer holds: it gives way to what happened and why.
        promise_->setText(QString::fromStdString(*notKept));
        key_->setEnabled(false);
        cancel_->hide();
        unlock_->setText("OK");
        unlock_->setEnabled(true);
        unlock_->setFocus(Qt::OtherFocusReason);
    } else {
        unlock_->setEnabled(model_->canUnlock());
    }
    progress_->setVisible(model_->trying());
    problem_->setVisible(model_->problem().has_value());
    problem_->setText(QString::fromStdString(model_->problem().value_or("")));
    // A fixed width keeps the layout from growing the sheet: it takes the height its contents
    // need at that width, the problem's sentence included.
    layout()->activate();
    setFixedHeight(layout()->totalHeightForWidth(width()));
}

bool InstanceKeySheet::progressShown() const { return !progress_->isHidden(); }

void InstanceKeySheet::reject() {
    if (!model_->closed()) return model_->cancel();  // closes through closeRequested
    QDialog::reject();
}

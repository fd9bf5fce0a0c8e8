#include "Sources/RemoteMacConnectView.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "Sources/DLTConnectView.hpp"
#include "Support/PaletteFollow.hpp"

namespace {

QLabel* secondary(const QString& text, QWidget* parent, bool caption) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (caption) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

}  // namespace

RemoteMacConnectView::RemoteMacConnectView(std::string host, std::string port, std::string token, std::string level,
                                           OnConnect onConnect, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), onConnect_(std::move(onConnect)), onCancel_(std::move(onCancel)) {
    setFixedWidth(380);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(this);
    PaletteFollow::symbol(icon, "desktopcomputer.and.macbook", 28, PaletteFollow::text());
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel("Connect to another computer", this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    titles->addWidget(title);
    titles->addWidget(secondary("Stream a remote computer's log over the network.", this, false));
    header->addLayout(titles, 1);
    stack->addLayout(header);

    auto* form = new QFormLayout;
    host_ = new QLineEdit(QString::fromStdString(host), this);
    host_->setPlaceholderText("192.168.1.20 or workstation.local");
    port_ = new QLineEdit(QString::fromStdString(port), this);
    port_->setPlaceholderText("21570");
    token_ = new QLineEdit(QString::fromStdString(token), this);
    token_->setEchoMode(QLineEdit::Password);
    token_->setPlaceholderText("the relay's --token");
    level_ = new QComboBox(this);
    level_->addItem("Default", "default");
    level_->addItem("Info", "info");
    level_->addItem("Debug", "debug");
    level_->setCurrentIndex(std::max(0, level_->findData(QString::fromStdString(level))));
    form->addRow("Host", host_);
    form->addRow("Port", port_);
    form->addRow("Token", token_);
    form->addRow("Level", level_);
    stack->addLayout(form);

    stack->addWidget(secondary("The remote computer must run the Lumivane relay (the tool installed beside the app "
                               "as lumivane — copy it over, then “lumivane relay install --token …”).",
                               this, true));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    connect_ = new QPushButton("Connect", this);
    connect_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(connect_);
    stack->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    connect(connect_, &QPushButton::clicked, this, &RemoteMacConnectView::submit);
    for (QLineEdit* field : {host_, port_, token_}) {
        connect(field, &QLineEdit::textChanged, this, &RemoteMacConnectView::updateValidity);
        connect(field, &QLineEdit::returnPressed, this, &RemoteMacConnectView::submit);
    }
    updateValidity();
}

std::string RemoteMacConnectView::host() const { return host_->text().toStdString(); }
std::string RemoteMacConnectView::port() const { return port_->text().toStdString(); }
std::string RemoteMacConnectView::token() const { return token_->text().toStdString(); }
std::string RemoteMacConnectView::level() const { return level_->currentData().toString().toStdString(); }
bool RemoteMacConnectView::connectEnabled() const { return connect_->isEnabled(); }

void RemoteMacConnectView::updateValidity() { connect_->setEnabled(ConnectTarget::read(host(), port()).has_value()); }

void RemoteMacConnectView::submit() {
    const auto target = ConnectTarget::read(host(), port());
    if (target && onConnect_) onConnect_(target->host, target->port);
}

void RemoteMacConnectView::keyPressEvent(QKeyEvent* event) {
    // Escape cancels from any field of the sheet.
    if (event->key() == Qt::Key_Escape) return cancel_->click();
    QWidget::keyPressEvent(event);
}

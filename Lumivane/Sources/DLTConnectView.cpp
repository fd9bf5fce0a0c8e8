/*
 * Lays out a fixed-width sheet for a DLT server's address and reports the user's choice through
 * two callbacks. The constructor builds the head, form, note and buttons from top to bottom,
 * connects the signals and then sets the first state of Connect. Edits lead to updateValidity()
 * and Return or a click to submit(), and both judge the texts with ConnectTarget::read, so the
 * button and the action cannot disagree about what is valid.
 */
#include "Sources/DLTConnectView.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "Support/PaletteFollow.hpp"
#include "Support/NumberText.hpp"
#include "Platform/Text.hpp"

// Gives a target only when the trimmed host is not empty and the port fits 16 bits: "3490" is
// accepted, "70000" is not.
std::optional<ConnectTarget> ConnectTarget::read(const std::string& host, const std::string& port) {
    const auto trimmedHost = Text::trimSpaces(host);
    if (trimmedHost.empty()) return std::nullopt;
    const auto number = NumberText::parseUInt16(Text::trimSpaces(port));
    if (!number) return std::nullopt;
    return ConnectTarget{std::string(trimmedHost), *number};
}

namespace {

QLabel* secondary(const QString& text, QWidget* parent, bool caption) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // The colour comes from the palette by role, so it stays right when the palette changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    if (caption) {
        QFont font = label->font();
        // Relative to the label's own size: 12 pt becomes 10.2 pt.
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

}  // namespace

DLTConnectView::DLTConnectView(std::string host, std::string port, OnConnect onConnect, std::function<void()> onCancel,
                               QWidget* parent)
    : QWidget(parent), onConnect_(std::move(onConnect)), onCancel_(std::move(onCancel)) {
    setFixedWidth(360);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(this);
    PaletteFollow::symbol(icon, "car", 28, PaletteFollow::text());
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel("Connect to DLT server", this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    titles->addWidget(title);
    titles->addWidget(secondary("Stream live logs from a running dlt-daemon over TCP.", this, false));
    // Only the titles stretch, which keeps the icon at its own width at the left edge.
    header->addLayout(titles, 1);
    stack->addLayout(header);

    auto* form = new QFormLayout;
    host_ = new QLineEdit(QString::fromStdString(host), this);
    host_->setPlaceholderText("192.168.1.20 or ecu.local");
    port_ = new QLineEdit(QString::fromStdString(port), this);
    port_->setPlaceholderText("3490");
    form->addRow("Host", host_);
    form->addRow("Port", port_);
    stack->addLayout(form);

    stack->addWidget(
        secondary("No credentials — network access (VPN / SSH tunnel) is your responsibility.", this, true));

    auto* buttons = new QHBoxLayout;
    // The stretch before the buttons takes the spare width and pushes both to the right.
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    connect_ = new QPushButton("Connect", this);
    connect_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(connect_);
    stack->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a sheet made without this callback ignores the
        // click.
        if (onCancel_) onCancel_();
    });
    connect(connect_, &QPushButton::clicked, this, &DLTConnectView::submit);
    connect(host_, &QLineEdit::textChanged, this, &DLTConnectView::updateValidity);
    connect(port_, &QLineEdit::textChanged, this, &DLTConnectView::updateValidity);
    connect(host_, &QLineEdit::returnPressed, this, &DLTConnectView::submit);
    connect(port_, &QLineEdit::returnPressed, this, &DLTConnectView::submit);
    // Needed for texts handed to the constructor: they were in the fields before textChanged was
    // connected, so no signal has checked them.
    updateValidity();
}

std::string DLTConnectView::host() const { return host_->text().toStdString(); }
std::string DLTConnectView::port() const { return port_->text().toStdString(); }
bool DLTConnectView::connectEnabled() const { return connect_->isEnabled(); }

void DLTConnectView::updateValidity() { connect_->setEnabled(ConnectTarget::read(host(), port()).has_value()); }

void DLTConnectView::submit() {
    // Reads the fields again instead of relying on the button's state, because returnPressed is
    // connected straight to this method and does not ask whether Connect is enabled.
    const auto target = ConnectTarget::read(host(), port());
    if (target && onConnect_) onConnect_(target->host, target->port);
}

void DLTConnectView::keyPressEvent(QKeyEvent* event) {
    // Escape cancels from any field of the sheet.
    if (event->key() == Qt::Key_Escape) return cancel_->click();
    QWidget::keyPressEvent(event);
}

/*
 * Builds the parts shared by the connect sheets and runs the address form. The AddressSheet
 * constructor lays out the head and the host and port rows, a subclass may add rows, and finish()
 * then adds the form, the note and the buttons and connects the signals. From then on each edit
 * checks the target again, and Return or Connect goes through submit(), which reads the texts
 * afresh.
 */
#include "Sources/ConnectSheet.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Support/NumberText.hpp"
#include "Platform/Text.hpp"

// Both texts must pass, or there is no target at all: " ecu.local " with " 3490 " gives
// "ecu.local" and 3490, while a host of spaces alone gives none.
std::optional<ConnectTarget> ConnectTarget::read(const std::string& host, const std::string& port) {
    const auto trimmedHost = Text::trimSpaces(host);
    if (trimmedHost.empty()) return std::nullopt;
    const auto number = NumberText::parseUInt16(Text::trimSpaces(port));
    if (!number) return std::nullopt;
    return ConnectTarget{std::string(trimmedHost), *number};
}

namespace ConnectSheet {

QVBoxLayout* column(QWidget* sheet, int width) {
    sheet->setFixedWidth(width);
    auto* stack = new QVBoxLayout(sheet);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(14);
    return stack;
}

QHBoxLayout* header(QWidget* sheet, QVBoxLayout* column, std::string_view symbol, PaletteFollow::Shade shade,
                    const QString& title, QLabel* subtitle) {
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(sheet);
    PaletteFollow::symbol(icon, symbol, 28, std::move(shade));
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* heading = new QLabel(title, sheet);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    titles->addWidget(heading);
    titles->addWidget(subtitle);
    // The stretch of 1 gives the titles all the width the icon leaves, so the wrapped subtitle has
    // room.
    header->addLayout(titles, 1);
    column->addLayout(header);
    return header;
}

}  // namespace ConnectSheet

namespace {

QLabel* secondary(const QString& text, QWidget* parent, bool caption) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    // A palette role instead of a fixed colour lets the text follow a change of palette.
    label->setForegroundRole(QPalette::PlaceholderText);
    if (caption) {
        QFont font = label->font();
        // Scales the label's own font, so a 10 pt font gives 8.5 pt.
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

}  // namespace

AddressSheet::AddressSheet(const Look& look, std::string host, std::string port, OnConnect onConnect,
                           std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), onConnect_(std::move(onConnect)), onCancel_(std::move(onCancel)) {
    column_ = ConnectSheet::column(this, look.width);
    ConnectSheet::header(this, column_, look.symbol, PaletteFollow::text(), look.title,
                         secondary(look.subtitle, this, false));
    // The form is not in the column yet; finish() adds it, after the subclass has had its chance
    // to add rows.
    form_ = new QFormLayout;
    host_ = new QLineEdit(QString::fromStdString(host), this);
    host_->setPlaceholderText(look.hostPlaceholder);
    port_ = new QLineEdit(QString::fromStdString(port), this);
    port_->setPlaceholderText(look.portPlaceholder);
    form_->addRow("Host", host_);
    form_->addRow("Port", port_);
}

// Must run once, at the end of the subclass's constructor: until then the buttons are null, and
// connectEnabled() and the Escape key use them.
void AddressSheet::finish(const QString& note, std::initializer_list<QLineEdit*> fields) {
    column_->addLayout(form_);
    column_->addWidget(secondary(note, this, true));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton("Cancel", this);
    connect_ = new QPushButton("Connect", this);
    connect_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(connect_);
    column_->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    connect(connect_, &QPushButton::clicked, this, &AddressSheet::submit);
    const auto follow = [this](QLineEdit* field) {
        connect(field, &QLineEdit::textChanged, this, &AddressSheet::updateValidity);
        connect(field, &QLineEdit::returnPressed, this, &AddressSheet::submit);
    };
    follow(host_);
    follow(port_);
    for (QLineEdit* field : fields) follow(field);
    // The first texts were set before the signals were connected, so the button's state has to be
    // worked out once by hand.
    updateValidity();
}

std::string AddressSheet::host() const { return host_->text().toStdString(); }
std::string AddressSheet::port() const { return port_->text().toStdString(); }
bool AddressSheet::connectEnabled() const { return connect_->isEnabled(); }

void AddressSheet::updateValidity() { connect_->setEnabled(ConnectTarget::read(host(), port()).has_value()); }

void AddressSheet::submit() {
    // Return in a field gets here even while Connect is disabled, so the texts are checked again
    // and a bad target does nothing.
    const auto target = ConnectTarget::read(host(), port());
    if (target && onConnect_) onConnect_(target->host, target->port);
}

void AddressSheet::keyPressEvent(QKeyEvent* event) {
    // Escape cancels from any field of the sheet.
    if (event->key() == Qt::Key_Escape) return cancel_->click();
    QWidget::keyPressEvent(event);
}

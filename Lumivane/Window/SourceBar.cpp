/*
 * Decides what the middle of the toolbar shows and builds it. sourceBarContent turns plain inputs
 * into a list of label, separator and picker parts, with no widgets involved. SourceBar::setInputs
 * compares that list with the one on screen and rebuilds the row only when they differ, making
 * labels itself and getting pickers from the factory it was given.
 */
#include "Window/SourceBar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "Support/PaletteFollow.hpp"
#include "Support/QtText.hpp"

// The first branch that fits wins, so their order is part of the rule. File mode comes before an
// instance title, and the dltServers kind before remoteMac mode: that kind shows the automotive
// picker even for a remote computer.
SourceBarContent sourceBarContent(const SourceBarInputs& in) {
    using Variant = SourceBarContent::Variant;
    using Picker = SourceBarContent::Picker;
    using Part = SourceBarContent::Part;
    // The fields a part does not use get fixed values, so that two parts which look alike also
    // compare equal.
    auto label = [](SourceLabel l) { return Part{Part::Kind::label, std::move(l), Picker::device}; };
    auto picker = [](Picker p) { return Part{Part::Kind::picker, {}, p}; };
    const Part separator{};

    SourceBarContent content;
    if (in.mode == WindowMode::file) {
        content.variant = Variant::file;
        content.parts = {
            label({"doc.text", in.fileName.value_or(""), in.fileName ? in.formatName : "", "Imported file"}),
            separator};
        // When the model appears the list grows by one part, and that difference is what makes the
        // bar rebuild.
        if (in.fileAppModel) content.parts.push_back(picker(Picker::fileApp));
    } else if (in.instanceTitle) {
        content.variant = Variant::instance;
        content.parts = {label({"antenna.radiowaves.left.and.right", *in.instanceTitle, "", "Lumivane instance"})};
    } else if (in.kind == SourceBarKind::dltServers || in.mode == WindowMode::server ||
               in.mode == WindowMode::android) {
        // A DLT or Android window of the standard product too (opened with --connect-dlt or
        // --connect-android): its source is a server or a device, never this computer.
        content.variant = Variant::automotive;
        content.parts = {picker(Picker::automotive)};
    } else if (in.mode == WindowMode::remoteMac) {
        content.variant = Variant::remote;
        // Host "studio" and port 5000 read "studio:5000".
        content.parts = {label({"desktopcomputer.and.macbook", in.host + ":" + std::to_string(in.port), "",
                                "Remote computer (lumivane-relay)"}),
                         separator};
        if (in.remoteWatchModel) content.parts.push_back(picker(Picker::remoteWatchApp));
    } else {
        content.variant = Variant::appleDevices;
        content.parts = {picker(Picker::device), separator, picker(Picker::watchApp)};
    }
    return content;
}

namespace {

const PaletteFollow::Shade secondary = PaletteFollow::secondary();

/// One line cut in the middle when it does not fit.
class MiddleElidedLabel : public QLabel {
public:
    MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setMinimumWidth(40);
    }
    // QLabel's own hint asks for the whole text's width; 40 pixels lets the row squeeze the label
    // instead.
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    // The cut is made at each paint for the width at hand, so text() stays whole and a wider label
    // shows more of it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

QLabel* separatorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    PaletteFollow::symbol(label, "chevron.compact.right", 10, secondary);
    return label;
}

}  // namespace

SourceLabelView::SourceLabelView(const SourceLabel& label, QWidget* parent)
    : QWidget(parent), text_(qtext(label.text)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    PaletteFollow::symbol(icon, label.symbol, 14, secondary);
    row->addWidget(icon);
    auto* text = new MiddleElidedLabel(text_, this);
    text->setTextFormat(Qt::PlainText);
    // The stretch goes to the text, so the name takes up the spare room.
    row->addWidget(text, 1);
    if (!label.detail.empty()) {
        auto* detail = new QLabel(qtext(label.detail), this);
        PaletteFollow::colour(detail, secondary);
        row->addWidget(detail);
    }
    setToolTip(qtext(label.help));
    setMaximumWidth(maximumWidth);
}

SourceBar::SourceBar(PickerFactory pickers, QWidget* parent) : QWidget(parent), pickers_(std::move(pickers)) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(4, 2, 4, 2);
    row_->setSpacing(3);
    row_->setAlignment(Qt::AlignCenter);
}

void SourceBar::setInputs(const SourceBarInputs& inputs) {
    SourceBarContent next = sourceBarContent(inputs);
    // Callers pass inputs far more often than the content changes. Returning here keeps the
    // existing picker widgets alive.
    if (built_ && next == content_) return;
    content_ = std::move(next);
    built_ = true;
    // takeAt only takes the item out of the layout; its widget is still a child of the bar, so
    // both are deleted.
    while (QLayoutItem* item = row_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    using Kind = SourceBarContent::Part::Kind;
    for (const auto& part : content_.parts) {
        QWidget* widget = nullptr;
        switch (part.kind) {
        case Kind::label: widget = new SourceLabelView(part.label, this); break;
        case Kind::separator: widget = separatorLabel(this); break;
        case Kind::picker: widget = pickers_ ? pickers_(part.picker, this) : nullptr; break;
        }
        // content_ still lists a picker the factory gave null for. It is asked for again only once
        // the content differs.
        if (widget) row_->addWidget(widget);
    }
}

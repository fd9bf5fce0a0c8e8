#include "Window/StatusBar.hpp"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Support/ClampedLabel.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/QtText.hpp"
#include "Widgets/BusyIndicator.hpp"

namespace {

// Icons at the small symbol scale beside callout text.
constexpr int iconSize = 12;

PaletteFollow::Shade shade(StatusItem::Tone tone) {
    return [tone](const QPalette& palette) { return StatusBar::colour(tone, palette); };
}

QFrame* makeSeparator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(11);
    PaletteFollow::colour(line, shade(StatusItem::Tone::secondary));
    return line;
}

void setTextColour(QLabel& label, StatusItem::Tone tone) { PaletteFollow::colour(&label, shade(tone)); }

/// A text that gives way to the counts and size: on one line when it fits, else broken between
/// words onto as many as `reasonLines`, the last cut after a whole word. A reason reads from its
/// start (what happened, then what to do), so the start is what stays; the hover text holds all.
class ReasonLabel : public QLabel {
public:
    ReasonLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMinimumWidth(std::min(fontMetrics().horizontalAdvance(text), fontMetrics().averageCharWidth() * 24));
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return {minimumWidth(), fontMetrics().height()}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return static_cast<int>(std::max<qsizetype>(1, lines(width).size())) * fontMetrics().lineSpacing();
    }
    /// The lines as drawn at `width`.
    QStringList lines(int width) const { return ClampedLabel::clamp(text(), font(), width, StatusBar::reasonLines); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        const QStringList shown = lines(area.width());
        const int step = fontMetrics().lineSpacing();
        int y = area.top() + (area.height() - static_cast<int>(shown.size()) * step) / 2;
        for (const QString& line : shown) {
            painter.drawText(QRect(area.left(), y, area.width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += step;
        }
    }
};

/// A filled 7 × 7 circle in its tone of the palette it is painted with.
class Dot : public QWidget {
public:
    Dot(StatusItem::Tone tone, QWidget* parent) : QWidget(parent), tone_(tone) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(StatusBar::colour(tone_, palette()));
        painter.drawEllipse(rect());
    }

private:
    StatusItem::Tone tone_;
};

QWidget* makeItem(const StatusItem& item, QWidget* parent) {
    switch (item.kind) {
    case StatusItem::Kind::text: {
        QLabel* label = item.elided ? new ReasonLabel(qtext(item.text), parent) : new QLabel(qtext(item.text), parent);
        if (item.elided) label->setObjectName(StatusBar::elidedName);
        label->setTextFormat(Qt::PlainText);
        setTextColour(*label, item.tone);
        if (!item.help.empty()) label->setToolTip(qtext(item.help));
        return label;
    }
    case StatusItem::Kind::icon: {
        auto* label = new QLabel(parent);
        PaletteFollow::symbol(label, item.text, iconSize, shade(item.tone));
        label->setFixedSize(iconSize, iconSize);
        return label;
    }
    case StatusItem::Kind::dot: return new Dot(item.tone, parent);
    case StatusItem::Kind::separator: return makeSeparator(parent);
    case StatusItem::Kind::spinner: return new BusyIndicator(iconSize, parent);
    }
    return new QWidget(parent);
}

}  // namespace

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    QFont callout = font();
    callout.setPointSizeF(callout.pointSizeF() * 12.0 / 13.0);  // the callout size beside a 13-point body
    setFont(callout);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // One line high, more while an end reason or a warning needs them (its height for the bar's width).
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(6);

    // The segment's items on one line; a reason with too little room beside them goes on the
    // lines under them, still left of the counts.
    segment_ = new QWidget(this);
    auto* stacked = new QVBoxLayout(segment_);
    stacked->setContentsMargins(0, 0, 0, 0);
    stacked->setSpacing(2);
    segmentLayout_ = new QHBoxLayout;
    segmentLayout_->setContentsMargins(0, 0, 0, 0);
    segmentLayout_->setSpacing(6);
    stacked->addLayout(segmentLayout_);
    underLayout_ = new QHBoxLayout;
    underLayout_->setContentsMargins(0, 0, 0, 0);
    underLayout_->setSpacing(6);
    stacked->addLayout(underLayout_);
    segment_->installEventFilter(this);
    row->addWidget(segment_, 1);

    // The counts and the size keep their width; the segment gives way (its end reason is cut).
    // The UI fonts Debian ships draw digits of equal width, so the counts do not jitter.
    counts_ = new QLabel(this);
    counts_->setToolTip(StatusBarContent::countsHelp);
    row->addWidget(counts_);
    lines_ = new QLabel("lines", this);
    setTextColour(*lines_, StatusItem::Tone::secondary);
    row->addWidget(lines_);
    countsSeparator_ = makeSeparator(this);
    row->addWidget(countsSeparator_);

    sizeBlock_ = new QWidget(this);
    auto* sizeRow = new QHBoxLayout(sizeBlock_);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->setSpacing(4);
    sizeIcon_ = new QLabel(sizeBlock_);
    sizeRow->addWidget(sizeIcon_);
    sizeText_ = new QLabel(sizeBlock_);
    sizeRow->addWidget(sizeText_);
    row->addWidget(sizeBlock_);
}

QColor StatusBar::colour(StatusItem::Tone tone, const QPalette& palette) {
    // The system's yellow, green, orange and red, as the platform's status dots use them.
    switch (tone) {
    case StatusItem::Tone::primary: return palette.color(QPalette::WindowText);
    // Not faded window text: that reads under 4.5:1 on the bar.
    case StatusItem::Tone::secondary: return PaletteFollow::secondary()(palette);
    case StatusItem::Tone::yellow: return {255, 204, 0};
    case StatusItem::Tone::green: return {52, 199, 89};
    case StatusItem::Tone::orange: return {255, 149, 0};
    case StatusItem::Tone::red: return PaletteFollow::red()(palette);  // also the size's text: a red that reads
    case StatusItem::Tone::accent: return palette.color(QPalette::Highlight);
    }
    return palette.color(QPalette::WindowText);
}

void StatusBar::setInputs(const StatusBarInputs& inputs) {
    StatusBarContent next = statusBarContent(inputs);
    const bool segmentChanged = !shown_ || next.segment != content_.segment;
    if (shown_ && !segmentChanged && next.counts == content_.counts && next.size == content_.size) return;
    const bool sizeChanged = !shown_ || next.size != content_.size;
    content_ = std::move(next);
    shown_ = true;
    if (segmentChanged) rebuildSegment();

    counts_->setVisible(content_.counts.has_value());
    lines_->setVisible(content_.counts.has_value());
    if (content_.counts) counts_->setText(qtext(*content_.counts));
    countsSeparator_->setVisible(content_.size.has_value());
    sizeBlock_->setVisible(content_.size.has_value());
    if (content_.size && sizeChanged) {
        const auto& size = *content_.size;
        sizeText_->setText(qtext(size.text));
        sizeBlock_->setToolTip(qtext(size.help));
        // The icon is painted again only when the colour turns: a growing store changes its
        // size on almost every poll.
        if (!sizeNear_ || *sizeNear_ != size.near) {
            sizeNear_ = size.near;
            const auto tone = size.near ? StatusItem::Tone::red : StatusItem::Tone::secondary;
            PaletteFollow::symbol(sizeIcon_, "cylinder", iconSize, shade(tone));
            setTextColour(*sizeText_, size.near ? StatusItem::Tone::red : StatusItem::Tone::primary);
        }
    }
}

void StatusBar::rebuildSegment() {
    for (QLayout* layout : {static_cast<QLayout*>(segmentLayout_), static_cast<QLayout*>(underLayout_)})
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    reasons_.clear();
    reasonsUnder_ = false;
    for (const StatusItem& item : content_.segment) {
        QWidget* widget = makeItem(item, segment_);
        if (item.elided) reasons_.push_back({widget, segmentLayout_->count()});
        segmentLayout_->addWidget(widget, item.elided ? 1 : 0);
    }
    segmentLayout_->addStretch(0);
    placeReasons();
}

void StatusBar::placeReasons() {
    if (reasons_.empty()) return;
    // The room the reasons have beside the other items: the segment's width less theirs.
    int room = segment_->width();
    int wanted = 0;
    for (int at = 0; at < segmentLayout_->count(); ++at) {
        QWidget* widget = segmentLayout_->itemAt(at)->widget();
        if (!widget) continue;
        const bool reason = std::ranges::any_of(reasons_, [widget](const Reason& r) { return r.widget == widget; });
        if (!reason) room -= widget->sizeHint().width() + segmentLayout_->spacing();
    }
    for (const Reason& reason : reasons_) {
        room -= segmentLayout_->spacing();
        wanted += reason.widget->sizeHint().width();
    }
    // Beside when all of them fit there, or when the room holds lines long enough to read.
    const int readable = fontMetrics().averageCharWidth() * reasonBesideChars;
    const bool under = room < std::min(wanted, readable);
    if (under == reasonsUnder_) return;
    reasonsUnder_ = under;
    for (const Reason& reason : reasons_) {
        segmentLayout_->removeWidget(reason.widget);
        underLayout_->removeWidget(reason.widget);
    }
    if (under) {
        for (const Reason& reason : reasons_) underLayout_->addWidget(reason.widget, 1);
    } else {
        for (const Reason& reason : reasons_) segmentLayout_->insertWidget(reason.index, reason.widget, 1);
    }
}

bool StatusBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == segment_ && event->type() == QEvent::Resize) placeReasons();
    return QWidget::eventFilter(watched, event);
}

QString StatusBar::elidedShown() const {
    // Only a reason's label carries the name.
    const auto* label = segment_->findChild<QLabel*>(elidedName);
    if (!label) return {};
    return static_cast<const ReasonLabel*>(label)->lines(label->contentsRect().width()).join('\n');
}

void StatusBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The divider along the top edge.
    QPainter painter(this);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.15f);
    painter.setPen(line);
    painter.drawLine(0, 0, width(), 0);
}

#include "Window/StatusBar.hpp"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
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

constexpr QChar wordJoiner(0x2060);

/// `text` with its paths (words holding a slash) joined so that no line breaks inside one.
QString pathsKept(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        out += c;
        const bool inWord = at + 1 < text.size() && !text.at(at + 1).isSpace() && !c.isSpace();
        if (inWord && (c == QLatin1Char('/') || text.at(at + 1) == QLatin1Char('/'))) out += wordJoiner;
    }
    return out;
}

/// A text that gives way to the counts and size: on one line when it fits, else broken between
/// words (never inside a path) onto as many as `reasonLines`, the last cut after a whole word. A
/// reason reads from its start (what happened, then what to do), so the start is what stays; the
/// hover text holds all, and a click on a cut one shows all of it.
class ReasonLabel : public QLabel {
public:
    ReasonLabel(const QString& text, QWidget* parent) : QLabel(pathsKept(text), parent) {
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMinimumWidth(std::min(fontMetrics().horizontalAdvance(this->text()), fontMetrics().averageCharWidth() * 24));
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return {minimumWidth(), fontMetrics().height()}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return static_cast<int>(std::max<qsizetype>(1, lines(width).size())) * fontMetrics().lineSpacing();
    }
    /// The lines as drawn at `width`.
    QStringList lines(int width) const { return ClampedLabel::clamp(text(), font(), width, StatusBar::reasonLines); }
    /// Whether the whole text fits on the bar's lines at `width`.
    bool fitsIn(int width) const {
        return width > 0 &&
               ClampedLabel::clamp(text(), font(), width, StatusBar::reasonLines + 1).size() <= StatusBar::reasonLines;
    }
    /// Whether what shows at the label's width now stops before the end.
    bool isCut() const { return !fitsIn(contentsRect().width()); }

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
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        if (isCut()) setCursor(Qt::PointingHandCursor);
        else unsetCursor();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !isCut()) return QLabel::mousePressEvent(event);
        StatusBar::showWhole(*this, toolTip());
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

    // One row of the segment's items, the counts and the size; a reason with too little room
    // beside the items goes on the lines under that row, across the whole bar.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 4);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    column->addLayout(row);
    segment_ = new QWidget(this);
    segmentLayout_ = new QHBoxLayout(segment_);
    segmentLayout_->setContentsMargins(0, 0, 0, 0);
    segmentLayout_->setSpacing(6);
    segment_->installEventFilter(this);
    row->addWidget(segment_, 1);
    underLayout_ = new QHBoxLayout;
    underLayout_->setContentsMargins(0, 0, 0, 0);
    underLayout_->setSpacing(6);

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
    column->addLayout(underLayout_);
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
    // Beside only when every reason reads whole there, on lines long enough to read; else under
    // the row, where the bar's whole width holds more of it.
    const int readable = fontMetrics().averageCharWidth() * reasonBesideChars;
    const int each = room / static_cast<int>(reasons_.size());
    const bool whole = std::ranges::all_of(
        reasons_, [each](const Reason& r) { return static_cast<const ReasonLabel*>(r.widget)->fitsIn(each); });
    const bool under = room < std::min(wanted, readable) || !whole;
    if (under == reasonsUnder_) return;
    reasonsUnder_ = under;
    for (const Reason& reason : reasons_) {
        segmentLayout_->removeWidget(reason.widget);
        underLayout_->removeWidget(reason.widget);
    }
    if (under) {
        for (const Reason& reason : reasons_) {
            underLayout_->addWidget(reason.widget, 1);
            reason.widget->show();
        }
    } else {
        for (const Reason& reason : reasons_) {
            segmentLayout_->insertWidget(reason.index, reason.widget, 1);
            reason.widget->show();
        }
    }
}

void StatusBar::showWhole(QWidget& from, const QString& text) {
    // A popup under the text: it closes on the next click elsewhere or on Escape.
    auto* popup = new QLabel(text, &from, Qt::Popup);
    popup->setObjectName(wholeName);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setTextFormat(Qt::PlainText);
    popup->setWordWrap(true);
    popup->setTextInteractionFlags(Qt::TextSelectableByMouse);
    popup->setMargin(8);
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setAutoFillBackground(true);
    popup->setFixedWidth(std::max(from.width(), 360));
    popup->adjustSize();
    QPoint at = from.mapToGlobal(QPoint(0, 0));
    at.ry() -= popup->height() + 4;  // above the bar, which lies along the window's bottom
    popup->move(at);
    popup->show();
}

QLabel* StatusBar::reason() const { return findChild<QLabel*>(elidedName); }

bool StatusBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == segment_ && event->type() == QEvent::Resize) placeReasons();
    return QWidget::eventFilter(watched, event);
}

QString StatusBar::elidedShown() const {
    // Only a reason's label carries the name.
    const auto* label = reason();
    if (!label) return {};
    return static_cast<const ReasonLabel*>(label)->lines(label->contentsRect().width()).join('\n').remove(wordJoiner);
}

bool StatusBar::reasonCut() const {
    const auto* label = reason();
    return label && static_cast<const ReasonLabel*>(label)->isCut();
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

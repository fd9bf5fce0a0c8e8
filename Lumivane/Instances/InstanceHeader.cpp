/*
 * Shows the state of an instance as a strip of two fixed lines with a varying number of notice
 * lines below. The constructor builds the fixed labels once, and `present` fills and colours them
 * from an InstanceHeaderText. `setText` is the way in for new text and drops repeats; a palette
 * change presents the stored text again. Painting reads the tone from that same stored text, so it
 * has to be set before the repaint is asked for.
 */
#include "Instances/InstanceHeader.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Search/SearchPalette.hpp"
#include "Support/AppStyle.hpp"
#include "Support/QtText.hpp"
#include "Support/SymbolIcons.hpp"

namespace {

using Tone = InstanceHeaderText::Tone;

// Used for the symbols and for the second line's indent, so that the state starts clear of the
// symbol column.
constexpr int symbolWidth = 18;
const QColor orange(255, 149, 0);

/// The callout size: a step below the window's text.
QFont callout(QFont font) {
    // A 10 point font becomes 9.2 points.
    font.setPointSizeF(font.pointSizeF() * 0.92);
    return font;
}

void setColour(QWidget* widget, const QColor& colour) {
    // Changes a copy of the widget's own palette, so its other colours stay as they are.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QLabel* symbolLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedWidth(symbolWidth);
    label->setAlignment(Qt::AlignCenter);
    // Decoration only: the state and the notice say it in words.
    label->setAccessibleName(QString());
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

/// One line of the strip: 8 points between its parts, aligned to the top of the first line.
QHBoxLayout* lineLayout() {
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    return line;
}

}  // namespace

InstanceHeader::InstanceHeader(QWidget* parent) : QWidget(parent) {
    // Comes before the labels are made: the title and state fonts below are copies of `font()` and
    // change only the weight.
    setFont(callout(font()));
    // `paintEvent` lays a translucent tint over whatever is behind the strip; an automatic fill
    // would cover that first.
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 7, 12, 7);
    stack->setSpacing(3);

    auto* first = lineLayout();
    toneIcon_ = symbolLabel(this);
    first->addWidget(toneIcon_, 0, Qt::AlignTop);
    title_ = new QLabel(this);
    title_->setObjectName("instance-header-title");
    QFont semibold = font();
    semibold.setWeight(QFont::DemiBold);
    title_->setFont(semibold);
    // Without this QLabel guesses the format, and a title containing tags would be rendered as
    // rich text.
    title_->setTextFormat(Qt::PlainText);
    first->addWidget(title_, 0, Qt::AlignTop);
    place_ = new ClampedLabel(1, Qt::ElideMiddle, this);
    place_->setObjectName("instance-header-place");
    // With its size hint ignored and the line's only stretch, the place takes the width left over.
    // A long folder is cut instead of widening the window, and the counts stay at the right edge.
    place_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(place_, 1, Qt::AlignTop);
    first->addSpacing(12);
    counts_ = new QLabel(this);
    counts_->setObjectName("instance-header-counts");
    // The desktop's sans fonts (DejaVu, Cantarell, Noto) draw digits at one width by default,
    // so the counts keep their place as they change; Qt 6.4 cannot ask for tabular figures.
    counts_->setTextFormat(Qt::PlainText);
    first->addWidget(counts_, 0, Qt::AlignTop);
    stack->addLayout(first);

    auto* second = lineLayout();
    second->addSpacing(symbolWidth);
    state_ = new QLabel(this);
    state_->setObjectName("instance-header-state");
    QFont medium = font();
    medium.setWeight(QFont::Medium);
    state_->setFont(medium);
    state_->setTextFormat(Qt::PlainText);
    second->addWidget(state_, 0, Qt::AlignTop);
    detail_ = new ClampedLabel(2, Qt::ElideRight, this);
    detail_->setObjectName("instance-header-detail");
    second->addWidget(detail_, 1, Qt::AlignTop);
    stack->addLayout(second);

    notices_ = new QVBoxLayout;
    notices_->setContentsMargins(0, 0, 0, 0);
    notices_->setSpacing(3);
    stack->addLayout(notices_);

    // Fills the labels from the default text. `setText` returns early for an equal text, so it
    // could not do this later.
    present(text_, true);
}

std::string_view InstanceHeader::symbol(Tone tone) {
    switch (tone) {
    case Tone::live: return "antenna.radiowaves.left.and.right";
    case Tone::busy: return "arrow.triangle.2.circlepath";
    case Tone::idle: return "pause.circle";
    case Tone::trouble: return "exclamationmark.triangle";
    }
    // Reached only by a value outside the enumeration, which is shown as idle; `colour` falls back
    // the same way.
    return "pause.circle";
}

QColor InstanceHeader::colour(Tone tone, const QPalette& palette) {
    switch (tone) {
    case Tone::live: return AppStyle::greenText(palette);
    case Tone::busy: return SearchPalette::accent(palette);
    case Tone::idle: return SearchPalette::secondary(palette);
    case Tone::trouble: return AppStyle::orangeText(palette);
    }
    return SearchPalette::secondary(palette);
}

void InstanceHeader::setText(const InstanceHeaderText& text) {
    if (text == text_) return;
    // Compared before `text_` is overwritten; afterwards the two lists would always be equal and
    // new notices would never appear.
    const bool sameNotices = text.notices == text_.notices;
    text_ = text;
    present(text_, !sameNotices);
}

void InstanceHeader::present(const InstanceHeaderText& text, bool notices) {
    const QPalette p = palette();
    const QColor tone = colour(text.tone, p);
    const QColor secondary = SearchPalette::secondary(p);
    toneIcon_->setPixmap(SymbolIcons::tinted(symbol(text.tone), 14, tone));
    title_->setText(qtext(text.title));
    // The computer's name (and address) stays whole; a cut falls into the folder before it.
    place_->setKeptEnd(qtext(text.placeEnd));
    place_->setText(qtext(text.place));
    setColour(place_, secondary);
    counts_->setText(qtext(text.counts));
    setColour(counts_, secondary);
    state_->setText(qtext(text.state));
    setColour(state_, tone);
    detail_->setText(qtext(text.detail));
    setColour(detail_, secondary);

    // The counts change with every row; the notice lines are made again only when they change.
    if (notices) showNotices(text.notices);
    // The labels repaint themselves, but the background depends on the tone and is drawn by this
    // widget.
    update();
}

void InstanceHeader::showNotices(const std::vector<std::string>& notices) {
    // `takeAt` hands over ownership, so every item is deleted here. The icon and the words are
    // children of the header, not of the layout, and would stay visible if only the layout went.
    while (auto* item = notices_->takeAt(0)) {
        if (auto* line = item->layout()) {
            while (auto* part = line->takeAt(0)) {
                delete part->widget();
                delete part;
            }
        }
        delete item;
    }
    for (const auto& notice : notices) {
        auto* line = lineLayout();
        auto* icon = symbolLabel(this);
        icon->setPixmap(SymbolIcons::tinted("info.circle", 14, orange));
        line->addWidget(icon, 0, Qt::AlignTop);
        auto* words = new ClampedLabel(2, Qt::ElideRight, this);
        words->setObjectName(qtext(notice));
        words->setText(qtext(notice));
        line->addWidget(words, 1, Qt::AlignTop);
        // The notices' layout becomes the owner of the line, which is why the loop above has to
        // delete it.
        notices_->addLayout(line);
    }
}

void InstanceHeader::changeEvent(QEvent* event) {
    // A new palette (light or dark) repaints the tinted symbols and shades.
    if (event->type() == QEvent::PaletteChange) present(text_, true);
    QWidget::changeEvent(event);
}

void InstanceHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Trouble gets a 12 percent orange wash; every other tone shares a 3 percent shade of the
    // primary colour.
    const QColor background = text_.tone == Tone::trouble ? SearchPalette::withAlpha(orange, 0.12)
                                                          : SearchPalette::primary(palette(), 0.03);
    painter.fillRect(rect(), background);
    // The divider over the bottom edge.
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

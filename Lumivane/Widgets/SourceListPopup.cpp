/*
 * Builds a popup list from hand-painted rows, group headers and a filter field, and stacks them in
 * a scrolling column. A row measures its texts for the size hint, then splits its real width again
 * at paint time, so it can be narrower than its hint and elide. Clicks and Return leave through
 * callbacks given by the user of the list, and these may destroy the widget that runs them. New
 * data comes in through the row setters or by replacing the whole set of rows.
 */
#include "Widgets/SourceListPopup.hpp"

#include <cmath>

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Support/PaletteFollow.hpp"
#include "Support/SymbolIcons.hpp"

namespace SourceListPopup {

namespace {

/// Whole pixels that surely hold `text`: eliding compares fractional widths.
int advance(const QFontMetricsF& metrics, const QString& text) {
    return static_cast<int>(std::ceil(metrics.horizontalAdvance(text)));
}

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

}  // namespace

QLabel* sectionHeader(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    PaletteFollow::colour(label, PaletteFollow::role(QPalette::PlaceholderText));
    // The left 16 px equal a row's margin of 8 plus its inner padding of 8, so the header starts
    // where the rows' checkmark slot does.
    label->setContentsMargins(16, 8, 0, 2);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

// --- Row

Row::Row(bool isSelected, QString title, std::optional<QString> trailing, QIcon icon, std::function<void()> action,
         QWidget* parent)
    : QWidget(parent),
      isSelected_(isSelected),
      title_(std::move(title)),
      trailing_(std::move(trailing)),
      icon_(std::move(icon)),
      action_(std::move(action)) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Row::setSelected(bool selected) {
    if (selected == isSelected_) return;
    isSelected_ = selected;
    update();
}

void Row::setTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    // The size hint depends on the title, so the parent layout has to ask for it again; a repaint
    // alone would keep the old size.
    updateGeometry();
    update();
}

void Row::setTrailing(std::optional<QString> trailing) {
    if (trailing == trailing_) return;
    trailing_ = std::move(trailing);
    updateGeometry();
    update();
}

// QIcon has no equality test, so this repaints each time. The icon's slot has a fixed size, even
// for a null icon, so the geometry stays as it is.
void Row::setIcon(const QIcon& icon) {
    icon_ = icon;
    update();
}

QFont Row::checkFont() const {
    QFont font = this->font();
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

QSize Row::sizeHint() const {
    const QFontMetricsF metrics(font());
    const int height = std::max(iconSize, static_cast<int>(std::ceil(metrics.height()))) + 2 * 4;
    // The fixed parts add up to 16 + 16 + 13 + 6 + 18 + 6 = 75. A 100-px title with a 40-px
    // trailing text makes it 75 + 100 + 8 + 40 = 223.
    int width = 2 * margin + 2 * 8 + checkSlot + spacing + iconSize + spacing + advance(metrics, title_);
    if (trailing_) width += 8 + advance(metrics, *trailing_);
    return {width, height};
}

// Leaves out both texts, so a layout may shrink the row to its 75 fixed pixels and let the texts
// elide rather than widen the list.
QSize Row::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return {2 * margin + 2 * 8 + checkSlot + spacing + iconSize + spacing, hint.height()};
}

QRect Row::highlightRect() const { return rect().adjusted(margin, 0, -margin, 0); }

// Places the parts from left to right for the current width; painting and shownTrailing() both use
// it, so they agree on the room. A row 300 px wide has its check at x = 16, its icon at 35 and its
// texts from 59 up to 284, which leaves 225 px.
Row::Layout Row::layout() const {
    const QRect inner = highlightRect().adjusted(8, 4, -8, -4);
    const QFontMetricsF metrics(font());
    Layout out;
    int x = inner.left();
    out.check = QRect(x, inner.top(), checkSlot, inner.height());
    x += checkSlot + spacing;
    out.icon = QRect(x, inner.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    x += iconSize + spacing;
    // QRect::right() is the last pixel inside, hence the + 1. The clamp keeps the width from going
    // negative in a row narrower than its fixed parts.
    const int available = std::max(0, inner.right() + 1 - x);
    const int titleWidth = advance(metrics, title_);
    if (!trailing_) {
        out.title = QRect(x, inner.top(), available, inner.height());
        return out;
    }
    // Title and trailing text share what is left beyond the 8-px gap; when both do not fit,
    // neither is squeezed below half unless the other needs less.
    const int shared = std::max(0, available - 8);
    const int trailingWidth = advance(metrics, *trailing_);
    int titleRoom = titleWidth;
    int trailingRoom = trailingWidth;
    // With 217 px shared, half is 108. A title of 150 and a trailing text of 100 get 117 and 100;
    // if both want 150, they get 108 and 109, the odd pixel going to the trailing text.
    if (titleWidth + trailingWidth > shared) {
        const int half = shared / 2;
        if (titleWidth <= half) {
            trailingRoom = shared - titleWidth;
        } else if (trailingWidth <= half) {
            titleRoom = shared - trailingWidth;
        } else {
            titleRoom = half;
            trailingRoom = shared - half;
        }
    }
    out.title = QRect(x, inner.top(), titleRoom, inner.height());
    // Set from the right edge, so the trailing texts of rows of one width end in line whatever
    // their titles need.
    out.trailing = QRect(inner.right() + 1 - trailingRoom, inner.top(), trailingRoom, inner.height());
    return out;
}

QString Row::shownTrailing() const {
    if (!trailing_) return {};
    return QFontMetrics(font()).elidedText(*trailing_, Qt::ElideMiddle, layout().trailing.width());
}

QColor Row::highlightColour() const {
    // Selection is asked before hover, so a selected row looks the same with the pointer over it.
    if (isSelected_) return palette().color(QPalette::Highlight);
    if (hovering_) return withAlpha(palette().color(QPalette::WindowText), 0.08);
    return Qt::transparent;
}

QColor Row::textColour() const { return isSelected_ ? QColor(Qt::white) : palette().color(QPalette::WindowText); }

void Row::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = highlightColour();
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(highlightRect()), 5, 5);
    }
    const Layout parts = layout();
    const QColor text = textColour();
    if (isSelected_) {
        // The checkmark is drawn as a glyph so it takes the row's text colour on the accent.
        painter.setPen(text);
        painter.setFont(checkFont());
        painter.drawText(parts.check, Qt::AlignCenter, QStringLiteral("\u2713"));
    }
    if (!icon_.isNull())
        icon_.paint(&painter, parts.icon, Qt::AlignCenter, isSelected_ ? QIcon::Selected : QIcon::Normal);
    // Back from the checkmark's small bold font: layout() measured the texts with the widget's own
    // font, and drawing with another would not match the rooms.
    painter.setFont(font());
    painter.setPen(text);
    const QFontMetrics metrics(font());
    painter.drawText(parts.title, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(title_, Qt::ElideRight, parts.title.width()));
    if (trailing_) {
        // Secondary text, not faded: faded text reads under 4.5:1 on a hovered row and on the accent.
        painter.setPen(isSelected_ ? text : palette().color(QPalette::PlaceholderText));
        painter.drawText(parts.trailing, Qt::AlignRight | Qt::AlignVCenter, shownTrailing());
    }
}

void Row::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void Row::leaveEvent(QEvent*) {
    hovering_ = false;
    // A pending press is dropped with the hover, so a release that comes later without a new press
    // runs nothing.
    pressed_ = false;
    update();
}

void Row::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
    event->accept();
}

void Row::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs a left press on this row and a left release inside it; dragging out before the
    // release cancels it. The release of another button also clears the press.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // The action may close the popup and delete this row: take a copy first.
    if (click && action_) {
        auto action = action_;
        action();
    }
}

// --- SearchField

SearchField::SearchField(const QString& placeholder, std::function<void()> onSubmit, QWidget* parent)
    : QWidget(parent), onSubmit_(std::move(onSubmit)) {
    auto* layout = new QHBoxLayout(this);
    // Outer padding 12 / 12 / 4, then the capsule's own 11 / 6 inset.
    layout->setContentsMargins(12 + 11, 12 + 6, 12 + 11, 4 + 6);
    layout->setSpacing(6);
    funnel_ = new QLabel(this);
    PaletteFollow::symbol(funnel_, "line.3.horizontal.decrease", 11, PaletteFollow::text());
    funnel_->setFixedSize(13, 13);
    funnel_->setAlignment(Qt::AlignCenter);
    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setPlaceholderText(placeholder);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = edit_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    edit_->setPalette(palette);
    layout->addWidget(funnel_);
    layout->addWidget(edit_, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // QLineEdit sends textEdited for the user's edits but not for its setText(), so a text set by
    // the program does not come back as a user's change.
    connect(edit_, &QLineEdit::textEdited, this, &SearchField::textEdited);
    connect(edit_, &QLineEdit::returnPressed, this, [this] {
        if (onSubmit_) {
            // Runs a copy, so the callback object stays alive if submitting destroys this field.
            auto submit = onSubmit_;
            submit();
        }
    });
}

QString SearchField::text() const { return edit_->text(); }

void SearchField::setText(const QString& text) {
    if (edit_->text() != text) edit_->setText(text);
}

// These insets are the outer part of the layout margins set in the constructor; change both
// together, or the capsule no longer surrounds the funnel and the text.
QRect SearchField::capsuleRect() const { return rect().adjusted(12, 12, -12, -4); }

void SearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1-px pen is centred on its path: half a pixel inward, the edge fills whole pixels and
    // stays inside the capsule's rectangle.
    const QRectF capsule = QRectF(capsuleRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = capsule.height() / 2;
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.05f);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.15f);
    painter.setBrush(fill);
    painter.setPen(QPen(edge, 1));
    painter.drawRoundedRect(capsule, radius, radius);
}

// --- ListContent

ListContent::ListContent(const QString& placeholder, std::function<void()> onSubmit, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    field_ = new SearchField(placeholder, std::move(onSubmit), this);
    layout->addWidget(field_);
    // Focus given to the list goes to its filter field (a popover focuses its content on opening).
    setFocusProxy(field_->lineEdit());
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The body takes the viewport's width, which makes long rows elide instead of running out of
    // sight. With both bars off, the wheel still scrolls.
    scroll->setWidgetResizable(true);
    body_ = new QWidget(scroll);
    auto* rows = new QVBoxLayout(body_);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(1);
    // Takes up the spare height under a short list, so the rows stay together at the top.
    // setRows() inserts before it and leaves it in place.
    rows->addStretch(1);
    scroll->setWidget(body_);
    layout->addWidget(scroll, 1);
}

// Pass newly made widgets: one that is also in the current set would be scheduled for deletion
// with it. An empty vector leaves the list blank.
void ListContent::setRows(const std::vector<QWidget*>& rows) {
    auto* layout = static_cast<QVBoxLayout*>(body_->layout());
    for (QWidget* old : rows_) {
        layout->removeWidget(old);
        // Deletion waits for the event loop, and until then a widget taken out of the layout would
        // still be painted at its old place.
        old->hide();
        old->deleteLater();
    }
    rows_ = rows;
    int at = 0;
    for (QWidget* row : rows_) {
        // Inserting makes the row a child of the body, which then owns it. This comes before
        // show(), since a widget shown without a parent opens as a window of its own.
        layout->insertWidget(at++, row);
        row->show();
    }
}

// Appends below the scroll area, and the layout makes the footer a child of this widget. A second
// call adds another divider and footer instead of replacing the first.
void ListContent::setFooter(QWidget* footer) {
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    PaletteFollow::colour(divider, PaletteFollow::text(0.15));
    layout()->addWidget(divider);
    layout()->addWidget(footer);
}

}  // namespace SourceListPopup

/*
 * Turns the items' preferred sizes into wrapped rows. The static arrange does all the arithmetic
 * on plain sizes, and heightForWidth, sizeHint and setGeometry each feed it the visible items'
 * sizes from idealSizes, so measuring and placing follow the same wrapping rules. Margins stay
 * outside arrange: callers take them off the width and add them back to the result. The layout
 * owns the items in its list until takeAt hands one out.
 */
#include "Widgets/FlowLayout.hpp"

#include <algorithm>
#include <cmath>

#include <QWidget>

std::vector<FlowLayout::Item> FlowLayout::arrange(std::span<const QSizeF> idealSizes, double maxWidth, double spacing,
                                                  double lineSpacing, double minLastWidth, bool stretchLast) {
    // An unlimited width has no row end to stretch to; stretching there would give the last item
    // an infinite width.
    const bool stretch = stretchLast && std::isfinite(maxWidth);
    struct Placed {
        int row;
        double x, width, height;
    };
    std::vector<Placed> placed;
    placed.reserve(idealSizes.size());
    double x = 0;
    int row = 0;
    for (size_t i = 0; i < idealSizes.size(); ++i) {
        const double w = idealSizes[i].width();
        const double h = idealSizes[i].height();
        // The x > 0 test keeps an item wider than the row from wrapping forever or leaving an
        // empty row: it stands first and overflows. An exact fit stays: at width 100 with spacing
        // 6, two items of 47 end at 53 + 47 = 100.
        if (x > 0 && x + w > maxWidth) {
            ++row;
            x = 0;
        }
        double width = w;
        if (i + 1 == idealSizes.size() && stretch) {
            // With maxWidth 200, x 150 and minLastWidth 80, only 50 is left, so the last item
            // starts a new row and takes all 200. Its ideal width counts only in the wrap test
            // above.
            if (x > 0 && minLastWidth > maxWidth - x) {
                ++row;
                x = 0;
            }
            // The minimum wins only when a whole row is narrower than it; the item then overflows.
            width = minLastWidth <= maxWidth - x ? maxWidth - x : minLastWidth;
        }
        placed.push_back({row, x, width, h});
        x += width + spacing;
    }
    // Heights need a second pass, since a row's tallest item is known only once the row is
    // complete. Empty input still gives one row of height 0, and no items.
    std::vector<double> rowHeight(static_cast<size_t>(row) + 1, 0.0);
    for (const auto& p : placed)
        rowHeight[static_cast<size_t>(p.row)] = std::max(rowHeight[static_cast<size_t>(p.row)], p.height);
    std::vector<double> rowTop(rowHeight.size(), 0.0);
    for (size_t r = 1; r < rowTop.size(); ++r) rowTop[r] = rowTop[r - 1] + rowHeight[r - 1] + lineSpacing;
    std::vector<Item> items;
    items.reserve(placed.size());
    for (size_t i = 0; i < placed.size(); ++i) {
        const auto& p = placed[i];
        const auto r = static_cast<size_t>(p.row);
        // Centres the item in its row: 20 high in a row of 30 sits 5 below the row's top.
        items.push_back({static_cast<int>(i), p.x, rowTop[r] + (rowHeight[r] - p.height) / 2, p.width, p.height});
    }
    return items;
}

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

FlowLayout::~FlowLayout() {
    for (auto* item : items_) delete item;
}

void FlowLayout::setStretchLast(bool on) {
    if (stretchLast_ == on) return;
    stretchLast_ = on;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.push_back(item);
    invalidate();
}

void FlowLayout::insertWidget(int index, QWidget* widget) {
    // A widget already here keeps its layout item and only changes place. The index counts
    // positions after the removal: moving A to 2 in A, B, C gives B, C, A.
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->widget() == widget) {
            QLayoutItem* item = items_[i];
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            index = std::clamp(index, 0, static_cast<int>(items_.size()));
            items_.insert(items_.begin() + index, item);
            invalidate();
            return;
        }
    }
    // Gives the widget the parent this layout manages before an item wraps it.
    addChildWidget(widget);
    index = std::clamp(index, 0, static_cast<int>(items_.size()));
    items_.insert(items_.begin() + index, new QWidgetItem(widget));
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
}

// Ownership passes to the caller with the item, as the destructor deletes only what is still
// listed.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

// Skipping hidden items shifts positions, so `visible` records where each size came from: with the
// middle of three hidden it holds 0 and 2.
std::vector<QSizeF> FlowLayout::idealSizes(std::vector<int>* visible) const {
    std::vector<QSizeF> sizes;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->isEmpty()) continue;  // hidden widgets take no place
        const QSize hint = items_[i]->sizeHint().expandedTo(items_[i]->minimumSize());
        sizes.emplace_back(hint.width(), hint.height());
        if (visible) visible->push_back(static_cast<int>(i));
    }
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const auto sizes = idealSizes(nullptr);
    const auto items = arrange(sizes, width - m.left() - m.right(), spacing_, lineSpacing_, minLastWidth_,
                               stretchLast_);
    double height = 0;
    for (const auto& item : items) height = std::max(height, item.y + item.height);
    // Rounded up so that a fractional height doesn't cut off the last row.
    return static_cast<int>(std::ceil(height)) + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    const auto items = arrange(idealSizes(nullptr), unlimited, spacing_, lineSpacing_, minLastWidth_, stretchLast_);
    double width = 0, height = 0;
    for (const auto& item : items) {
        width = std::max(width, item.x + item.width);
        height = std::max(height, item.y + item.height);
    }
    return QSize(static_cast<int>(std::ceil(width)) + m.left() + m.right(),
                 static_cast<int>(std::ceil(height)) + m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const {
    // Any width works (items wrap); the height then comes from heightForWidth.
    QSize least(0, 0);
    // Width stays 0 so that the parent may narrow the layout down to its margins; the height is
    // that of the tallest minimum, enough for one row.
    for (auto* item : items_)
        if (!item->isEmpty()) least = least.expandedTo(QSize(0, item->minimumSize().height()));
    const QMargins m = contentsMargins();
    return least + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    std::vector<int> visible;
    const auto sizes = idealSizes(&visible);
    const auto items = arrange(sizes, area.width(), spacing_, lineSpacing_, minLastWidth_, stretchLast_);
    for (const auto& item : items) {
        // item.index counts visible items only; `visible` leads back to the real entry in items_.
        QLayoutItem* layoutItem = items_[static_cast<size_t>(visible[static_cast<size_t>(item.index)])];
        layoutItem->setGeometry(
            QRect(area.x() + static_cast<int>(std::round(item.x)), area.y() + static_cast<int>(std::round(item.y)),
                  static_cast<int>(std::round(item.width)), static_cast<int>(std::round(item.height))));
    }
}

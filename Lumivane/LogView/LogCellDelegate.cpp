/*
 * Draws the table's cells and answers their tooltips. The base delegate lets the style draw the
 * whole cell and only takes the focus state away. The payload delegate has the style draw a cell
 * without text and lays its own text over it, since the style cannot mark parts of a text. Whether
 * a tooltip shows a cell's whole text is up to the table's cutText().
 */
#include "LogView/LogCellDelegate.hpp"

#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include "LogView/LogTableModel.hpp"
#include "LogView/LogTableView.hpp"
#include "Support/SymbolIcons.hpp"

LogCellDelegate::LogCellDelegate(LogTableView* table) : QStyledItemDelegate(table), table_(table) {}

// The focus frame margin plus one is the inset Qt's common style uses for item text, so widths
// reckoned with it match what is drawn.
int LogCellDelegate::textMargin(const QWidget* widget) {
    return widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

void LogCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    opt.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, opt, index);
}

bool LogCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
    if (event && event->type() == QEvent::ToolTip) {
        // Without a value here the base class handles the event. Passing the cell's rectangle
        // makes the tooltip go when the pointer leaves the cell.
        if (const auto whole = table_->cutText(index)) {
            QToolTip::showText(event->globalPos(), *whole, view->viewport(), option.rect);
            return true;
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void PayloadCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.state &= ~QStyle::State_HasFocus;
    const QString text = opt.text;
    // Cleared so that the style draws background and selection only; otherwise the text would be
    // drawn twice.
    opt.text.clear();
    opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    QRect area = opt.rect.adjusted(payloadInset, 0, -payloadInset, 0);
    if (index.data(LogTableModel::BadgeRole).toBool()) {
        static const QIcon badge = SymbolIcons::icon("curlybraces");
        // QRect::right() is left + width - 1, so starting 11 before it ends the 12-wide badge
        // exactly at the area's edge. The 16 taken off below then leave 4 between text and badge.
        const QRect badgeRect(area.right() - 11, area.center().y() - 6, 12, 12);
        badge.paint(painter, badgeRect);
        area.setRight(area.right() - badgeRoom);
    }
    const bool selected = opt.state & QStyle::State_Selected;
    const QColor textColor = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // The terms are sought in this shortened text, so the ranges fit what is drawn; a term the
    // ellipsis cuts into is not marked.
    const QString shown = opt.fontMetrics.elidedText(text, Qt::ElideRight, area.width());

    QTextLayout layout(shown, opt.font);
    QList<QTextLayout::FormatRange> ranges;
    for (const auto& term : index.data(LogTableModel::HighlightTermsRole).toStringList()) {
        // An empty term matches everywhere and moves the search on by nothing, so the loop below
        // would not end.
        if (term.isEmpty()) continue;
        // Each search starts behind the last match, so one term's marks do not overlap: "aa" in
        // "aaaa" is marked at 0 and 2.
        for (qsizetype at = shown.indexOf(term, 0, Qt::CaseInsensitive); at >= 0;
             at = shown.indexOf(term, at + term.size(), Qt::CaseInsensitive)) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(at);
            range.length = static_cast<int>(term.size());
            range.format.setBackground(QColor(255, 230, 0));
            range.format.setForeground(Qt::black);
            ranges << range;
        }
    }
    layout.setFormats(ranges);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(area.width());
    layout.endLayout();
    // The view draws its other cells with the same painter, so the pen is put back afterwards.
    painter->save();
    painter->setPen(textColor);
    const qreal y = area.top() + (area.height() - line.height()) / 2.0;
    layout.draw(painter, QPointF(area.left(), y));
    painter->restore();
}

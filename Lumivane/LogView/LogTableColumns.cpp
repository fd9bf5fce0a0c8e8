#include "LogView/LogTableColumns.hpp"

#include <algorithm>

#include <QHeaderView>
#include <QScopedValueRollback>
#include <QScrollBar>

#include "LogView/LogCellDelegate.hpp"
#include "LogView/LogStore.hpp"
#include "LogView/LogTableView.hpp"

void LogTableColumns::reset(const LogTableModel* model, LogStore* store) {
    model_ = model;
    store_ = store;
    fitted_ = false;
    datesLookedAt_.reset();
    indexDigits_ = 0;
    sourceWanted_ = 0;
    {
        // The columns' own widths are none of the user's.
        const QScopedValueRollback notTheUsers(filling_, true);
        for (int c = 0; model_ && c < static_cast<int>(model_->columns().size()); ++c)
            table_.setColumnWidth(c, model_->columns()[static_cast<size_t>(c)].width);
    }
    fillWithPayload();
}

void LogTableColumns::sectionResized(int section, int width) {
    if (!model_ || filling_) return;
    const int payload = columnOf(LogTableModel::ColumnKind::payload);
    const int source = columnOf(LogTableModel::ColumnKind::source);
    if (section == source) {
        sourceWanted_ = width;
    } else if (section == payload) {
        if (source < 0) return;  // the last column keeps a width set by hand; the table scrolls
        sourceWanted_ = std::max(sourceLeast(), sharedRoom() - width);
    }
    fillWithPayload();
}

void LogTableColumns::rowsReset() {
    datesLookedAt_.reset();  // other rows stand where the last look was
    fitAfterRows();
}

int LogTableColumns::indexWidthFor(int64_t largestIndex) const {
    const int digits = std::max<int>(6, static_cast<int>(QString::number(largestIndex).size()));
    const QFontMetrics metrics(LogTableModel::cellFont(LogTableModel::ColumnKind::index).value_or(table_.font()));
    return metrics.horizontalAdvance(QString(digits, QChar('0'))) + 2 * LogCellDelegate::textMargin(&table_) +
           2 * LogCellDelegate::payloadInset;
}

void LogTableColumns::fit() {
    if (!model_) return;
    using Kind = LogTableModel::ColumnKind;
    const int padding = 2 * LogCellDelegate::textMargin(&table_) + 2 * LogCellDelegate::payloadInset;
    const int64_t shown = model_->rowCount();
    // The rows in view (or the first screenful), for the columns whose texts vary.
    const int64_t first = std::clamp<int64_t>(table_.verticalScrollBar()->value() / LogTableView::rowHeight, 0,
                                              std::max<int64_t>(shown - 1, 0));
    const int64_t last = std::min<int64_t>(
        shown,
        first + std::max(table_.viewport()->height(), 20 * LogTableView::rowHeight) / LogTableView::rowHeight + 1);
    const int64_t largest = store_ ? store_->lastSeq().value_or(0) : 0;
    const auto& columns = model_->columns();
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        const auto& column = columns[static_cast<size_t>(c)];
        const QFontMetrics metrics(LogTableModel::cellFont(column.kind).value_or(table_.font()));
        int content = 0;
        switch (column.kind) {
        case Kind::payload:
        case Kind::source: continue;
        case Kind::index:
            content = indexWidthFor(largest);
            indexDigits_ = static_cast<int>(QString::number(largest).size());
            break;
        case Kind::timestamp:
            // Rows in view that start a day widen it for their dates below.
            content = metrics.horizontalAdvance("00:00:00.000000") + padding;
            break;
        case Kind::level:
            for (const auto level : {LumivaneLogLevel::Trace, LumivaneLogLevel::Debug, LumivaneLogLevel::Info,
                                     LumivaneLogLevel::Warning, LumivaneLogLevel::Error, LumivaneLogLevel::Fatal}) {
                LogRow row;
                row.level = level;
                content = std::max(content, metrics.horizontalAdvance(LogTableModel::levelText(row)) + padding);
            }
            break;
        case Kind::other:
            for (int64_t r = first; r < last; ++r)
                content = std::max(
                    content,
                    metrics.horizontalAdvance(model_->index(static_cast<int>(r), c).data(Qt::DisplayRole).toString()) +
                        padding);
            // A long value is cut rather than taking the message's room.
            content = std::min(content, column.width);
            break;
        }
        table_.setColumnWidth(c, std::max({content, table_.horizontalHeader()->sectionSizeHint(c),
                                           table_.horizontalHeader()->minimumSectionSize()}));
    }
    fitted_ = shown > 0;
    datesLookedAt_.reset();  // the Timestamp column is back at its width without dates
    widenForDates();
    fillWithPayload();
}

void LogTableColumns::fitAfterRows() {
    if (!model_ || model_->rowCount() == 0) return;
    if (!fitted_) return fit();
    // The row numbers widen as they gain digits; they never narrow under the user.
    const auto largest = store_ ? store_->lastSeq() : std::nullopt;
    if (!largest) return;
    const int digits = static_cast<int>(QString::number(*largest).size());
    if (digits <= indexDigits_) return;
    indexDigits_ = digits;
    const auto& columns = model_->columns();
    for (int c = 0; c < static_cast<int>(columns.size()); ++c)
        if (columns[static_cast<size_t>(c)].kind == LogTableModel::ColumnKind::index)
            table_.setColumnWidth(c, std::max(table_.columnWidth(c), indexWidthFor(*largest)));
}

void LogTableColumns::widenForDates() {
    const int column = columnOf(LogTableModel::ColumnKind::timestamp);
    if (!fitted_ || column < 0) return;
    // A row that starts a day shows its date too: the column widens for it (and never narrows
    // under the user), as it first comes into view. Every way rows come into view asks (a
    // scroll, a taller view, the table taking the store's rows or a new generation of them);
    // the rows that were looked at last are not looked at again.
    const auto inView = table_.rowsInView();
    if (datesLookedAt_ == inView) return;
    datesLookedAt_ = inView;
    const auto [first, last] = inView;
    const int padding = 2 * LogCellDelegate::textMargin(&table_) + 2 * LogCellDelegate::payloadInset;
    const QFontMetrics metrics(table_.font());
    int wanted = table_.columnWidth(column);
    for (int r = first; r <= last; ++r)
        if (const QModelIndex cell = model_->index(r, column); cell.data(LogTableModel::DayStartRole).toBool())
            wanted = std::max(wanted, metrics.horizontalAdvance(cell.data().toString()) + padding);
    if (wanted > table_.columnWidth(column)) table_.setColumnWidth(column, wanted);
}

int LogTableColumns::columnOf(LogTableModel::ColumnKind kind) const {
    if (!model_) return -1;
    const auto& columns = model_->columns();
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].kind == kind) return static_cast<int>(c);
    return -1;
}

int LogTableColumns::payloadLeast() const {
    return table_.fontMetrics().averageCharWidth() * LogTableView::payloadMinimumCharacters;
}

int LogTableColumns::sourceLeast() const {
    const int source = columnOf(LogTableModel::ColumnKind::source);
    const int title = source < 0 ? 0 : table_.horizontalHeader()->sectionSizeHint(source);
    return std::max(title, table_.fontMetrics().averageCharWidth() * LogTableView::sourceMinimumCharacters);
}

int LogTableColumns::sharedRoom() const {
    const int payload = columnOf(LogTableModel::ColumnKind::payload);
    const int source = columnOf(LogTableModel::ColumnKind::source);
    int others = 0;
    for (int c = 0; model_ && c < model_->columnCount(); ++c)
        if (c != payload && c != source) others += table_.columnWidth(c);
    return table_.viewport()->width() - others;
}

LogTableColumns::Shares LogTableColumns::shares() const {
    const int source = columnOf(LogTableModel::ColumnKind::source);
    int room = sharedRoom();
    Shares out;
    if (source >= 0) {
        // The Source gives up its width before the message goes under its least.
        const int wanted = sourceWanted_ > 0 ? sourceWanted_ : model_->columns()[static_cast<size_t>(source)].width;
        out.source = std::clamp(room - payloadLeast(), sourceLeast(), std::max(sourceLeast(), wanted));
        room -= out.source;
    }
    out.payload = std::max(payloadLeast(), room);
    return out;
}

int LogTableColumns::payloadFillWidth() const {
    if (columnOf(LogTableModel::ColumnKind::payload) < 0) return payloadLeast();
    return shares().payload;
}

void LogTableColumns::fillWithPayload() {
    if (!model_ || filling_) return;
    const int payload = columnOf(LogTableModel::ColumnKind::payload);
    const int source = columnOf(LogTableModel::ColumnKind::source);
    // Only the columns at the end share the width: the payload last, or before the Source.
    if (payload < 0 || payload < model_->columnCount() - (source < 0 ? 1 : 2)) return;
    const QScopedValueRollback guard(filling_, true);
    const Shares widths = shares();
    if (source >= 0) table_.setColumnWidth(source, widths.source);
    table_.setColumnWidth(payload, widths.payload);
}

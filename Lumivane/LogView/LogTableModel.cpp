/*
 * Presents the store's log entries to Qt as a flat table, with columns chosen once from the
 * source's descriptor. Cell contents are read from the store on every request, but the number of
 * rows is the model's own: it moves only in appendRows and reload, between Qt's begin and end
 * calls, so the view never meets rows it wasn't told of. The static helpers turn a row into text,
 * font or tint without needing a model, which lets the column sizing measure the same text and
 * fonts that the cells use.
 */
#include "LogView/LogTableModel.hpp"

#include <climits>

#include <QDateTime>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>

#include "LogView/LogStore.hpp"
#include "LogView/LogTableController.hpp"
#include "LogView/TimestampText.hpp"
#include "Support/QtText.hpp"
#include "decoders/ConsoleBridge.hpp"
#include "Platform/Text.hpp"
#include "Platform/UnixTime.hpp"

namespace {

// The starting width of a slot column, and also its upper limit: LogTableColumns::fit cuts a
// longer value to it. A field named "app" therefore stays within 66 pixels unless its header or
// the user asks for more.
int slotWidth(const std::string& name) {
    if (name == "ecu" || name == "app" || name == "count") return 66;
    if (name == "context" || name == "type") return 88;
    return 110;
}

/// The pieces of `text` split at `separator`, empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    // The pieces are views into `text`, so they are good only as long as the caller's characters
    // live.
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        // When no separator is left, find gives npos and the min turns it into the text's end. The
        // last piece is then taken like the others, and start lands one past the size, which ends
        // the loop. For "a//b" the starts are 0, 2, 3 and 5, and the empty piece at 2 is dropped.
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

const DateFormatter& tableTimestampFormatter() {
    static const DateFormatter formatter("HH:mm:ss", DateFormatter::Zone::local);
    return formatter;
}

const DateFormatter& tableDayTimestampFormatter() {
    static const DateFormatter formatter("MMM d HH:mm:ss", DateFormatter::Zone::local);
    return formatter;
}

LogTableModel::LogTableModel(LogStore* store, const LogTableController* controller, const SourceDescriptor& descriptor,
                             QObject* parent)
    : QAbstractTableModel(parent),
      store_(store),
      controller_(controller),
      descriptor_(descriptor),
      console_(descriptor.id == SourceDescriptor::console().id),
      columns_(columnsFor(descriptor)) {}

// The payload must stay last, or second to last with the Source behind it:
// LogTableColumns::fillWithPayload shares out the spare width only for that order.
std::vector<LogTableModel::Column> LogTableModel::columnsFor(const SourceDescriptor& descriptor) {
    std::vector<Column> columns = {
        {"index", "#", 64, ColumnKind::index},
        {"timestamp", "Timestamp", 140, ColumnKind::timestamp},
        {"level", "Level", 70, ColumnKind::level},
    };
    if (descriptor.id == SourceDescriptor::console().id) {
        columns.push_back({"payload", "Payload", 600, ColumnKind::payload});
        columns.push_back({"source", "Source", 300, ColumnKind::source});
        return columns;
    }
    for (const auto& field : descriptor.tableFields()) {
        if (field.column.kind != StoreColumn::Kind::slot) continue;
        columns.push_back({"s" + std::to_string(field.column.index), field.label, slotWidth(field.name),
                           ColumnKind::other, field.column.index});
    }
    columns.push_back({"payload", "Payload", 600, ColumnKind::payload});
    return columns;
}

QString LogTableModel::levelText(const LogRow& row) { return qtext(LogLevel::name(row.level)).toUpper(); }

QString LogTableModel::payloadText(const LogRow& row) {
    std::string text = row.message;
    // Newlines become spaces before the trim, so a message of several lines fits one table row,
    // and newlines at either end go with the rest of the whitespace.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return qtext(Text::trimWhitespace(text));
}

QString LogTableModel::timestampText(const LogRow& row, bool startsDay) {
    return qtext(TimestampText::microsecondTimestampText(row.timestamp, startsDay ? tableDayTimestampFormatter()
                                                                                  : tableTimestampFormatter()));
}

bool LogTableModel::startsDay(int index) const {
    // Row 0 has no row above to compare with, so it never counts as starting a day and shows the
    // time alone. Other rows are compared with their direct neighbour, so a timestamp that jumps
    // back to an earlier day starts a day too.
    if (!store_ || index < 1) return false;
    const IndexedLogEntry* entry = store_->row(index);
    const IndexedLogEntry* above = store_->row(index - 1);
    if (!entry || !above) return false;
    return localDay(entry->row.timestamp) != localDay(above->row.timestamp);
}

int64_t LogTableModel::localDay(double timestamp) const {
    // The day of the second the cell shows, as the time text splits it. The rows in view mostly
    // share a day: the last day's span answers them without a time-zone conversion.
    const int64_t second = UnixTime::split(UnixTime::fromSeconds(timestamp)).seconds;
    if (second >= lastDay_.from && second < lastDay_.until) return lastDay_.day;
    const QDate date = QDateTime::fromSecsSinceEpoch(second).date();
    const int64_t from = date.startOfDay().toSecsSinceEpoch();
    // The end is the next day's own start rather than 86400 seconds later, because a day on which
    // the clocks change can last 23 or 25 hours. The span is half open: the second at `until`
    // already belongs to the next day.
    const int64_t until = date.addDays(1).startOfDay().toSecsSinceEpoch();
    // The span is remembered only if it holds the second it was worked out from; otherwise the
    // earlier span stays, and the day returned is still this date's.
    if (from <= second && second < until) lastDay_ = {from, until, date.toJulianDay()};
    return date.toJulianDay();
}

QString LogTableModel::sourceText(const LogRow& row) {
    const ConsoleBridge::RowFields fields(row);
    if (fields.file() && fields.function()) {
        if (const auto line = fields.line()) {
            const std::string_view file = *fields.file();
            const auto pathPieces = pieces(file, '/');
            const std::string_view last = pathPieces.empty() ? file : pathPieces.back();
            const auto namePieces = pieces(last, '.');
            const std::string_view stem = namePieces.empty() ? last : namePieces.front();
            return qtext(stem) + ":" + qtext(*fields.function()) + ":" + QString::number(*line);
        }
    }
    return qtext(ConsoleBridge::originLabel(row));
}

// An empty result means the table's own font. LogTableColumns measures with these fonts too, so a
// size changed here carries over to the column widths.
std::optional<QFont> LogTableModel::cellFont(ColumnKind kind) {
    if (kind == ColumnKind::index) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(QGuiApplication::font().pointSizeF() * 0.85);
        return font;
    }
    if (kind == ColumnKind::other) {
        QFont font = QGuiApplication::font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        return font;
    }
    return std::nullopt;
}

std::optional<QColor> LogTableModel::tint(const LogRow& row) {
    const auto withAlpha = [](QColor color, double alpha) {
        color.setAlphaF(static_cast<float>(alpha));
        return color;
    };
    static const QColor appStart = withAlpha(QColor(52, 199, 89), 0.2);
    static const QColor fatal = withAlpha(QColor(255, 59, 48), 0.32);
    static const QColor error = withAlpha(QColor(255, 149, 0), 0.28);
    static const QColor warning = withAlpha(QColor(255, 204, 0), 0.22);
    // Tested before the level, so a row that marks an app start keeps the green even when it was
    // logged as an error.
    if (ConsoleBridge::RowFields(row).isAppStart()) return appStart;
    switch (row.level) {
    case LumivaneLogLevel::Fatal: return fatal;
    case LumivaneLogLevel::Error: return error;
    case LumivaneLogLevel::Warning: return warning;
    default: return std::nullopt;
    }
}

// Answers with the rows announced to the view, not the store's live count, which may already be
// ahead. Rows have no children, hence 0 under a valid parent.
int LogTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    const auto& column = columns_[static_cast<size_t>(section)];
    if (role == Qt::DisplayRole) return qtext(column.title);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(column.kind == ColumnKind::index ? Qt::AlignRight | Qt::AlignVCenter
                                                                    : Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    if (!store_ || !index.isValid() || index.column() >= columnCount()) return {};
    // Looked up afresh for each cell and role; a row the store can't supply gives an empty value
    // instead of a stale one.
    const IndexedLogEntry* entry = store_->row(index.row());
    if (!entry) return {};
    const LogRow& row = entry->row;
    const auto& column = columns_[static_cast<size_t>(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        switch (column.kind) {
        case ColumnKind::index: return QString::number(entry->index);
        case ColumnKind::timestamp: return timestampText(row, startsDay(index.row()));
        case ColumnKind::level: return levelText(row);
        case ColumnKind::payload: return payloadText(row);
        case ColumnKind::source: return sourceText(row);
        case ColumnKind::other: return column.slot >= 0 ? qtext(row.slot(column.slot).value_or("")) : QString();
        }
        return {};
    case Qt::BackgroundRole: {
        // A tint takes the place of the stripe. Untinted odd rows get the text colour at 5%, which
        // follows the palette in light and dark.
        if (const auto color = tint(row)) return *color;
        if (index.row() % 2 == 1) {
            QColor stripe = QGuiApplication::palette().color(QPalette::Text);
            stripe.setAlphaF(0.05f);
            return stripe;
        }
        return {};
    }
    case Qt::ForegroundRole:
        // Row numbers are secondary text; on a tinted row the grey falls under 4.5:1 (on dark
        // the tints lighten the row), so there they take the text colour.
        if (column.kind == ColumnKind::index)
            return QGuiApplication::palette().color(tint(row) ? QPalette::Text : QPalette::PlaceholderText);
        return {};
    case Qt::TextAlignmentRole:
        if (column.kind == ColumnKind::index) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::FontRole:
        if (const auto font = cellFont(column.kind)) return *font;
        return {};
    case Qt::ToolTipRole:
        if (column.kind == ColumnKind::payload && console_ && ConsoleBridge::RowFields(row).kind())
            return "Lumivane-aware — structured details in the inspector";
        return {};
    case BadgeRole:
        return column.kind == ColumnKind::payload && console_ && ConsoleBridge::RowFields(row).kind().has_value();
    case DayStartRole: return startsDay(index.row());
    case HighlightTermsRole: {
        QStringList terms;
        for (const auto& term : store_->highlightTerms()) terms << qtext(term);
        return terms;
    }
    default: return {};
    }
}

void LogTableModel::appendRows(qint64 from, qint64 to) {
    const int first = static_cast<int>(std::min<qint64>(from, INT_MAX));
    // Capped one below INT_MAX so that last + 1 still fits an int. Appending 100 to 149 leaves 150
    // shown rows; once the table is full, last falls below first and nothing is inserted. `from`
    // must equal the current row count, since Qt takes it as the place of insertion.
    const int last = static_cast<int>(std::min<qint64>(to, INT_MAX - 1));
    if (last < first) return;
    beginInsertRows({}, first, last);
    shownRows_ = last + 1;
    endInsertRows();
}

void LogTableModel::reload() {
    beginResetModel();
    // Takes the controller's count, not the store's: rows that reach the store after the
    // controller's update come later through appendRows, and would otherwise be counted twice.
    // Without a controller the table is empty.
    shownRows_ = controller_ ? static_cast<int>(std::min<int64_t>(controller_->shownRowCount(), INT_MAX)) : 0;
    endResetModel();
}

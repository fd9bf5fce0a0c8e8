#pragma once
// The log table's rows as a Qt model: one line per row of the window's LogStore, read on demand
// through the store's page cache; the model holds no rows. Its row count is the count the
// controller last showed, never the store's live count, so the view and the model agree between
// two updates.
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>

#include "LogView/DateFormatter.hpp"
#include "rows/SourceDescriptor.hpp"

class LogStore;
class LogTableController;
struct LogRow;

class LogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class ColumnKind { index, timestamp, level, payload, source, other };
    struct Column {
        std::string identifier;
        std::string title;
        int width = 0;
        ColumnKind kind = ColumnKind::other;
        int slot = -1;  // for "s<n>" columns
    };
    /// Custom data roles of the payload column.
    enum Role {
        /// Bool: the row came through LumivaneKit (console windows only).
        BadgeRole = Qt::UserRole + 1,
        /// QStringList: the store's highlight terms.
        HighlightTermsRole,
        /// Bool: the row falls on another local day than the row above it, so its time shows
        /// its date too (22:59 then 01:21 reads as the next day, not as time going back).
        DayStartRole,
    };

    LogTableModel(LogStore* store, const LogTableController* controller, const SourceDescriptor& descriptor,
                  QObject* parent = nullptr);

    /// The columns of a descriptor: #, Timestamp, Level, then Payload and Source for console, or
    /// one column per table field stored in a slot and then Payload.
    static std::vector<Column> columnsFor(const SourceDescriptor& descriptor);
    const std::vector<Column>& columns() const { return columns_; }
    const SourceDescriptor& descriptor() const { return descriptor_; }

    /// The texts of the cells, by column kind.
    static QString levelText(const LogRow& row);
    static QString payloadText(const LogRow& row);
    static QString sourceText(const LogRow& row);
    /// The Timestamp cell's text: the time of day, with the date before it for a row that
    /// starts a day ("Mar 1 00:00:00.000000").
    static QString timestampText(const LogRow& row, bool startsDay);
    /// Whether the row at `index` falls on another local day than the one above it.
    bool startsDay(int index) const;
    /// The font of a column's cells where it is not the table's own: the row numbers in the
    /// fixed font and the slots at the small size.
    static std::optional<QFont> cellFont(ColumnKind kind);
    /// The row's tint, if it has one: app start, then Fatal, Error, Warning.
    static std::optional<QColor> tint(const LogRow& row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The controller's steps, as the view carries them out.
    void appendRows(qint64 from, qint64 to);
    void reload();

private:
    /// The local calendar day of a row's time, as a day number.
    int64_t localDay(double timestamp) const;

    LogStore* store_;
    const LogTableController* controller_;
    SourceDescriptor descriptor_;
    bool console_;
    std::vector<Column> columns_;
    int shownRows_ = 0;
    /// The span of the day localDay last found, in seconds since 1970, and its number.
    struct DaySpan {
        int64_t from = 1;
        int64_t until = 0;
        int64_t day = 0;
    };
    mutable DaySpan lastDay_;
};

/// "HH:mm:ss" in the user's time zone: the table's timestamp column.
const DateFormatter& tableTimestampFormatter();
/// "MMM d HH:mm:ss" in the user's time zone: the timestamp of a row that starts a day.
const DateFormatter& tableDayTimestampFormatter();

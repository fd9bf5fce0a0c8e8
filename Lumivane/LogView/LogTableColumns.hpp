#pragma once
// The log table's column widths: every column before the payload sized to what it shows (the
// Timestamp and Level columns to their widest text, widened for the dates of the rows in view
// that start a day; the row numbers to their digits, widening as they gain more; the slots to the
// rows in view), and the payload, with the Source after it in a console window, sharing the width
// the others leave. Part of LogTableView, which tells it of new rows, scrolls, resizes and the
// user's drags of a column's edge.
#include <cstdint>
#include <optional>
#include <utility>

#include "LogView/LogTableModel.hpp"

class LogStore;
class LogTableView;

class LogTableColumns {
public:
    explicit LogTableColumns(LogTableView& table) : table_(table) {}

    /// A new model: every column at its own width (which is none of the user's) and the payload
    /// filling the rest; nothing fitted to rows yet.
    void reset(const LogTableModel* model, LogStore* store);
    /// Sizes every column before the payload to what it shows, never past its default width,
    /// and gives the payload the rest of the width: all of it where the payload is the last
    /// column, all but the Source's where the Source follows it (a console window), the Source
    /// narrowed down to its least before the payload goes under its own.
    void fit();
    /// After rows came: the first rows fit the columns, more digits widen the row numbers.
    void fitAfterRows();
    /// After a reload: other rows stand where the dates were last looked at.
    void rowsReset();
    /// The Timestamp column wide enough for the dates of the rows in view that start a day;
    /// nothing when these are the rows it looked at last.
    void widenForDates();
    /// The payload (and the Source after it) fill the width the others leave.
    void fillWithPayload();
    /// A column's edge moved to `width`. A column the user widens or narrows takes its width from
    /// the payload, which fills the rest; in a console window the Source keeps the width the
    /// user gave it, and dragging the payload's edge moves the line between the two.
    void sectionResized(int section, int width);

    /// The width the view leaves the payload, and never less than its least.
    int payloadFillWidth() const;
    /// The column of that kind; -1 when the table has none.
    int columnOf(LogTableModel::ColumnKind kind) const;

private:
    struct Shares {
        int payload = 0;
        int source = 0;
    };
    /// The widths of the payload and the Source out of the room they share.
    Shares shares() const;
    /// The viewport's width less every column but the payload and the Source.
    int sharedRoom() const;
    int payloadLeast() const;
    int sourceLeast() const;
    int indexWidthFor(int64_t largestIndex) const;

    LogTableView& table_;
    const LogTableModel* model_ = nullptr;
    LogStore* store_ = nullptr;
    bool fitted_ = false;
    /// While the table sets widths of its own: none of them is the user's.
    bool filling_ = false;
    /// The Source's width as the user set it; 0: its default.
    int sourceWanted_ = 0;
    int indexDigits_ = 0;
    /// The first and last table rows widenForDates last looked at; none after a reload.
    std::optional<std::pair<int, int>> datesLookedAt_;
};

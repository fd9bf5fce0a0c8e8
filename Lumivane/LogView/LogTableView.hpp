#pragma once
// The log table: a QTableView over the window's LogStore with fixed 22-pixel rows, the columns
// of the window's descriptor, tints and stripes, the search terms highlighted in the payload,
// the LumivaneKit badge, and the jump-to-latest button over the viewport. Its logic lives in
// LogTableController and its column widths in LogTableColumns; the view only measures, forwards
// and shows.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QPointer>
#include <QTableView>

#include "LogView/LogTableColumns.hpp"
#include "LogView/LogTableController.hpp"
#include "LogView/LogTableModel.hpp"
#include "LogView/RowCopy.hpp"

class Clipboard;
class QMenu;
class QToolButton;

class QLabel;

class LogTableView : public QTableView {
    Q_OBJECT
public:
    explicit LogTableView(Clipboard& clipboard, QWidget* parent = nullptr);

    /// Shows `store` with `descriptor`'s columns. A descriptor with a new id makes a new model
    /// and controller; the same id keeps them. `followsTail` is true for a live source.
    void setStore(LogStore* store, const SourceDescriptor& descriptor, bool followsTail);

    LogTableController* controller() const { return controller_.get(); }
    LogTableModel* logModel() const { return model_.get(); }
    QToolButton* jumpButton() const { return jumpButton_; }
    /// "No rows match “…”.": over the rows while a filter leaves none of a store that has some.
    QLabel* noMatchLabel() const { return noMatchLabel_; }
    /// The search the words name; empty: "the search".
    void setSearchText(const std::string& text);

    /// Up or down to `index`'s row; sideways only for Left, Right and Home.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    /// Within 1.5 rows of the end (or nothing to scroll).
    bool isNearBottom() const;
    /// The selected table rows, ascending.
    std::vector<int64_t> selectedRowIndexes() const;
    /// The copy text of the selected rows, or none when nothing is selected or nothing comes back.
    std::optional<std::string> copyText(CopyFormat format) const;
    /// Copies the selected rows to the clipboard; the clipboard is untouched when there is no text.
    void copySelection(CopyFormat format);
    /// The row menu for a right click at `position` (viewport coordinates): selects the row
    /// under it first unless it is already selected; null below the last row.
    QMenu* rowMenuAt(const QPoint& position);

    /// Sizes every column before the payload to what it shows (the Timestamp and Level columns to
    /// their widest text, the row numbers to their digits, the slots to the rows in view, never
    /// past their default width) and gives the payload the rest of the width: all of it where
    /// the payload is the last column, all but the Source's where the Source follows it (a
    /// console window), the Source narrowed down to its least before the payload goes under its
    /// own. Done by itself once the first rows show; the row numbers widen as they grow.
    void fitColumns();
    /// The width the view leaves the payload, and never less than its least.
    int payloadFillWidth() const;
    /// The first and last table rows in view; last below first when there are none.
    std::pair<int, int> rowsInView() const;
    /// The text of the cell at `index` when it shows cut (with an ellipsis), else none: the
    /// cell's tooltip shows it whole.
    std::optional<QString> cutText(const QModelIndex& index) const;

    static constexpr int rowHeight = 22;
    /// The payload keeps at least this many characters' width, however narrow the table.
    static constexpr int payloadMinimumCharacters = 24;
    /// The Source column keeps at least this many characters' width (and its title).
    static constexpr int sourceMinimumCharacters = 16;

    /// Selected rows are filled with the highlight while the table has the keyboard focus and
    /// with a neutral shade otherwise; the row the keys act on then carries a ring.
    bool emphasized() const { return hasFocus(); }
    QColor selectionFill() const;
    /// The ring of the row the keys act on (drawn while the table has the focus): the
    /// highlighted text's colour on a selected row, the accent's readable blue on any other.
    QColor focusRingColor(int row) const;

protected:
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeJumpButton();
    /// Shows or hides the words for a search without rows, after the counts or the search changed.
    void updateNoMatch();
    void onSelectionChanged();
    /// Past the last column a row's tint, stripe or selection goes on to the edge.
    void paintRowEnds(const QRect& dirty);
    void paintFocusRing(const QRect& dirty);
    /// The jump button, End and Ctrl+End: the newest row in view from the first column, following again.
    void showNewest();
    /// After the scroll range changed: a following view that showed the end shows it again.
    void keepFollowing();
    /// The store's row count or generation changed: the controller brings the view up to it,
    /// then the rows in view are looked at for dates.
    void takeUpdate();
    /// The line above each row in view that starts a day.
    void paintDayLines(const QRect& dirty);

    Clipboard& clipboard_;
    LogStore* store_ = nullptr;
    std::string descriptorId_;
    std::unique_ptr<LogTableModel> model_;
    std::unique_ptr<LogTableController> controller_;
    QToolButton* jumpButton_;
    QLabel* noMatchLabel_;
    std::string searchText_;
    QMenu* rowMenu_ = nullptr;
    QAbstractItemDelegate* payloadDelegate_ = nullptr;
    QAbstractItemDelegate* cellDelegate_ = nullptr;
    /// The view showed the end when its scroll position last changed.
    bool atEnd_ = true;
    /// While Left, Right or Home move the current cell: scrolling may go sideways.
    bool sideways_ = false;
    LogTableColumns columns_;
    QMetaObject::Connection rowCountConnection_, generationConnection_, termsConnection_, totalConnection_;
    bool updateQueued_ = false;
};

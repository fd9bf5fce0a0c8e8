#pragma once
// The log table's logic without a widget: when new rows are followed, when following pauses
// (the user picked a row) and resumes (the jump button, a new generation), when the jump
// button shows, and which selection goes to the store. The view asks it on every change of the
// store's row count or generation and does what its signals say; "near the bottom" is the
// view's to measure.
#include <cstdint>
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>

#include "LogView/LogStore.hpp"

class LogTableController : public QObject {
    Q_OBJECT
public:
    /// `nearBottom` answers whether the view shows the end of the table (within 1.5 rows).
    LogTableController(LogStore* store, std::function<bool()> nearBottom, QObject* parent = nullptr);

    /// True for a live source: new rows are followed. Read on every update.
    void setFollowsTail(bool follows) { followsTail_ = follows; }
    bool followsTail() const { return followsTail_; }

    /// Brings the view up to the store's row count and generation.
    void update();
    /// The view's selection changed; `row` is its selected row (the last one added), if any.
    void selectionChanged(std::optional<int64_t> row);
    /// The jump button: resume following and show the newest row.
    void jumpToLatest();
    /// The view scrolled: only the button's visibility can change.
    void scrollContentChanged() { updateJumpButton(); }

    bool tailingPaused() const { return tailingPaused_; }
    bool jumpButtonVisible() const { return jumpButtonVisible_; }
    /// The row count the view shows; the model answers with it, never with the store's live count.
    int64_t shownRowCount() const { return lastRowCount_; }
    int64_t shownGeneration() const { return lastGeneration_; }
    LogStore* store() const { return store_; }

Q_SIGNALS:
    /// Rows `from`..`to` were added at the end (same generation): insert them, no reload.
    void rowsAppended(qint64 from, qint64 to);
    /// The rows shifted (a new generation): reset the view. It blocks its selection signals
    /// until `selectRow` (if any) has been applied.
    void reloadRequested();
    /// After a reload: select exactly this row (the store's selected row).
    void selectRow(qint64 row);
    void scrollToRow(qint64 row);
    void jumpButtonVisibleChanged(bool visible);

private:
    bool shouldFollow(bool measured) const;
    void updateJumpButton();

    QPointer<LogStore> store_;
    std::function<bool()> nearBottom_;
    int64_t lastGeneration_ = -1;
    int64_t lastRowCount_ = 0;
    bool isRestoringSelection_ = false;
    bool tailingPaused_ = false;
    bool followsTail_ = true;
    bool jumpButtonVisible_ = false;
};

/*
 * Turns changes in the store's row count and generation into signals for the view: rows added at
 * the end, or a full reload, with a scroll after either where one is due. The count and generation
 * kept from the last update tell the two cases apart. Selection flows the other way, from the view
 * into the store, and picking a row pauses following until the jump button or a reload resumes it.
 */
#include "LogView/LogTableController.hpp"

#include "Support/Observed.hpp"

LogTableController::LogTableController(LogStore* store, std::function<bool()> nearBottom, QObject* parent)
    : QObject(parent), store_(store), nearBottom_(std::move(nearBottom)) {}

bool LogTableController::shouldFollow(bool measured) const {
    if (!followsTail_) return false;
    if (lastRowCount_ == 0) return true;  // an empty table always follows its first rows
    return measured;
}

void LogTableController::update() {
    if (!store_) return;
    const int64_t rowCount = store_->rowCount();
    const int64_t generation = store_->generation();
    // Within one generation rows only come at the end; fewer rows mean a shift all the same.
    if (generation == lastGeneration_ && rowCount >= lastRowCount_) {
        // Measured before rowsAppended goes out: once the new rows are in, a view that stood at
        // the end no longer does, and following would stop by itself.
        const bool follow = !tailingPaused_ && shouldFollow(nearBottom_());
        if (rowCount == lastRowCount_) return;
        const int64_t from = lastRowCount_;
        lastRowCount_ = rowCount;
        Q_EMIT rowsAppended(from, rowCount - 1);
        if (rowCount > 0 && follow) Q_EMIT scrollToRow(rowCount - 1);
    } else {
        tailingPaused_ = false;
        const bool follow = shouldFollow(lastRowCount_ == 0 || nearBottom_());
        // Up while the signals run, so that selection changes the reset causes in the view don't
        // overwrite the store's selection. The count and generation are set before reloadRequested
        // because LogTableModel::reload reads shownRowCount().
        isRestoringSelection_ = true;
        lastRowCount_ = rowCount;
        lastGeneration_ = generation;
        Q_EMIT reloadRequested();
        std::optional<int64_t> restored;
        if (const auto seq = store_->selectedSeq()) restored = store_->rowIndex(*seq);
        if (restored) Q_EMIT selectRow(*restored);
        isRestoringSelection_ = false;
        if (restored) Q_EMIT scrollToRow(*restored);
        else if (rowCount > 0 && follow) Q_EMIT scrollToRow(rowCount - 1);
        else if (rowCount > 0 && !followsTail_) Q_EMIT scrollToRow(0);
    }
    lastGeneration_ = generation;
    updateJumpButton();
}

void LogTableController::updateJumpButton() {
    bool visible = false;
    if (followsTail_ && store_ && store_->rowCount() >= 1) visible = tailingPaused_ || !nearBottom_();
    if (Observed::assign(jumpButtonVisible_, visible)) Q_EMIT jumpButtonVisibleChanged(visible);
}

void LogTableController::selectionChanged(std::optional<int64_t> row) {
    if (!store_ || isRestoringSelection_) return;
    const IndexedLogEntry* entry = row ? store_->row(*row) : nullptr;
    if (entry) {
        tailingPaused_ = true;
        updateJumpButton();
        // Comes after the pause, so picking the row the store already has selected still stops
        // following.
        if (store_->selectedSeq() == entry->index) return;
        store_->setSelection(*entry);
        return;
    }
    if (store_->selectedSeq()) store_->setSelection(std::nullopt);
}

void LogTableController::jumpToLatest() {
    if (!store_ || store_->rowCount() < 1) return;
    tailingPaused_ = false;
    Q_EMIT scrollToRow(store_->rowCount() - 1);
    updateJumpButton();
}

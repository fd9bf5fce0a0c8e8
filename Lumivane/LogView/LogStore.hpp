#pragma once
// One window's view of its capture store: the rows as a virtual list of `rowCount` rows read a
// page of 256 at a time, polled for new rows while a source writes the file from another thread,
// narrowed by the window's query, and following the writer as it trims the oldest rows.
// Lives on the GUI thread. The session store files (naming, sizes, sweeping) are its static part.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QObject>

#include "LogView/IndexedLogEntry.hpp"
#include "Platform/Timekeeper.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Observed.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/LogQuery.hpp"

class EventStore;
struct StoreError;
template <class T>
using StoreRead = std::expected<T, StoreError>;

class LogStore : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t pageSize = 256;
    static constexpr size_t maxCachedPages = 32;
    static constexpr int64_t sizeSampleInterval = 2000;
    static constexpr size_t fetchChunk = 900;

    /// Deletes any files at `path` (with "-wal" and "-shm"), creates the store there and starts
    /// polling: the first refresh comes one `pollInterval` later on `clock`, which also times
    /// each refresh. A store that cannot be created is logged and reads as empty
    /// (`storeUnavailable`).
    LogStore(std::string path, std::chrono::nanoseconds pollInterval, const SourceDescriptor& descriptor,
             Timekeeper& clock = Timekeeper::boot(), QObject* parent = nullptr);
    /// Ends the poll loop too; the owner still calls discard() to delete the files.
    ~LogStore() override;

    // --- Session store files: "lumivane-session-<pid>-<UUID>.sqlite" in the private temporary folder.

    /// A new session store path in Directories::privateTemporary(); empty (and logged) when that
    /// folder is not usable, which the store then reports as unavailable.
    static std::string sessionPath();
    /// A new session store path in `directory` (with or without a trailing "/").
    static std::string sessionPath(std::string_view directory);
    /// Bytes of the file with its "-wal" and "-shm" companions; missing files count 0.
    static int64_t onDiskSize(const std::string& path);
    /// The largest onDiskSize of this process's session stores in `directory`; 0 for none.
    static int64_t largestSessionSize(const std::string& directory);
    /// Deletes the session files in `directory` whose process no longer runs.
    static void sweepStaleSessions(const std::string& directory);
    /// "250 MB" below 1 GB, whole gigabytes from 1 GB on (decimal units).
    static std::string sizeText(double gigabytes);
    /// `directory` and `name` joined with exactly one "/".
    static std::string joinPath(std::string_view directory, std::string_view name);

    // --- Observed state: each signal fires only on a real change; generationChanged on every rise.

    const std::string& path() const { return path_; }
    int64_t rowCount() const { return rowCount_; }
    int64_t totalCount() const { return totalCount_; }
    int64_t generation() const { return generation_; }
    const std::vector<std::string>& highlightTerms() const { return highlightTerms_; }
    bool storeUnavailable() const { return storeUnavailable_; }
    /// Why the last read of the store failed (SQLite's message); none once a read succeeds again.
    /// While it is set the table keeps what it last read instead of showing an empty store.
    const std::optional<std::string>& readFailure() const { return readFailure_; }
    /// The bytes the store holds (EventStore's storedBytes), sampled with the first rows and
    /// every sizeSampleInterval rows after; 0 for an empty or cleared store.
    int64_t databaseSize() const { return databaseSize_; }
    const std::optional<LogRow>& selection() const { return selection_; }
    std::optional<int64_t> selectedSeq() const { return selectedSeq_; }

    /// The table's selection: the row and its sequence number, or none for both.
    void setSelection(std::optional<IndexedLogEntry> entry);

    /// The window's connection, for pickers that read distinct values; GUI thread only.
    EventStore& db() const { return *db_; }
    const SourceDescriptor& descriptor() const { return descriptor_; }
    const std::optional<LogQuery>& filter() const { return filter_; }

    /// One poll step.
    void refresh();
    /// Makes `query` the current filter; none shows every row. Always raises the generation.
    void setFilter(std::optional<LogQuery> query);
    /// The entry at table row `index`, loading its page when needed; null for an index out of
    /// range or a slot its page does not fill. Valid until the next call that changes the cache.
    const IndexedLogEntry* row(int64_t index);
    /// The table row that shows sequence number `seq`.
    std::optional<int64_t> rowIndex(int64_t seq) const;
    /// The sequence number of the last table row, without reading its page; none without rows.
    std::optional<int64_t> lastSeq() const;
    /// The entries of these table rows in ascending row order, for copying; the cache is not used.
    std::vector<IndexedLogEntry> rows(std::span<const int64_t> indexes);
    /// Empties the store by replacing its file; the store's error when the new file cannot be
    /// opened, which leaves the store unavailable.
    StoreRead<void> clear();
    /// Ends the poll loop and deletes the store's files. The store is not used afterwards.
    void discard();

    /// The wait before the next refresh: max(pollInterval, 4 x the last refresh's duration).
    std::chrono::nanoseconds pollDelay() const { return pollDelay_; }
    /// How many pages are cached (at most maxCachedPages), and whether one is.
    size_t cachedPages() const { return pageOrder_.size(); }
    bool pageCached(int64_t page) const { return pageCache_.contains(page); }

Q_SIGNALS:
    void rowCountChanged(qint64 rowCount);
    void totalCountChanged(qint64 totalCount);
    void generationChanged(qint64 generation);
    void highlightTermsChanged();
    void storeUnavailableChanged(bool unavailable);
    void readFailureChanged();
    void databaseSizeChanged(qint64 bytes);
    void selectionChanged();

private:
    static asio::awaitable<void> pollLoop(QPointer<LogStore> store, std::chrono::nanoseconds interval,
                                          Timekeeper* clock);
    void startPolling();
    void loadPage(int64_t page);
    void dropPages(int64_t fromRow);
    void resetAfterShift(int64_t min);
    void clearPages();

    size_t visibleCount() const { return visibleSeqs_.size() - visibleHead_; }
    int64_t visibleAt(size_t i) const { return visibleSeqs_[visibleHead_ + i]; }
    void trimVisibleBelow(int64_t min, bool& trimmed);
    void setRowCount(int64_t count);
    void setTotalCount(int64_t count);
    void setDatabaseSize(int64_t bytes);
    void setStoreUnavailable(bool unavailable);
    /// The value of a read, or none after recording its failure; a success clears the failure.
    template <class T>
    std::optional<T> checked(StoreRead<T> read);
    void raiseGeneration();

    const std::string path_;
    const std::chrono::nanoseconds pollInterval_;
    SourceDescriptor descriptor_;
    Timekeeper& clock_;
    std::shared_ptr<EventStore> db_;

    int64_t rowCount_ = 0;
    int64_t totalCount_ = 0;
    int64_t generation_ = 0;
    std::vector<std::string> highlightTerms_;
    bool storeUnavailable_ = false;
    std::optional<std::string> readFailure_;
    int64_t databaseSize_ = 0;
    std::optional<LogRow> selection_;
    std::optional<int64_t> selectedSeq_;

    std::optional<LogQuery> filter_;
    // Filtered mode's matches, ascending, from visibleHead_ on: trims at the front move the head
    // instead of erasing, and the dead front is compacted once it outweighs the live part.
    std::vector<int64_t> visibleSeqs_;
    size_t visibleHead_ = 0;
    int64_t baseSeq_ = 0;
    int64_t pollCursor_ = 0;
    int64_t sizeSampleAnchor_ = 0;
    std::unordered_map<int64_t, std::vector<IndexedLogEntry>> pageCache_;
    std::deque<int64_t> pageOrder_;

    GuiActor::Task pollTask_;
    std::chrono::nanoseconds pollDelay_;
};

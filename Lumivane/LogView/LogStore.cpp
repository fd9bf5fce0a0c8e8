/*
 * Keeps a capture store's rows readable as a table that can be filtered while another thread
 * appends to the file and trims it. A poll loop runs refresh(), which compares the store's first
 * and last sequence numbers with the state held here, then appends, trims or resets. Without a
 * filter a table row is an offset from baseSeq_; with one it is a position in the sorted
 * visibleSeqs_. Rows load in cached pages, which survive appends but not a change at the front.
 * Reads go through checked(), so a failure is recorded rather than shown as an empty store. Static
 * helpers name, measure and delete the session files.
 */
#include "LogView/LogStore.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUuid>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Platform/Directories.hpp"
#include "diagnostics/AppLog.hpp"
#include "store/EventStore.hpp"
#include "store/QueryParser.hpp"

namespace {

// sessionPath() writes this prefix and the sweep parses what follows it, so the name's layout must
// change in both places together.
constexpr std::string_view sessionPrefix = "lumivane-session-";

/// The names in `directory`; no value when it cannot be listed.
std::optional<std::vector<std::string>> listNames(const std::string& directory) {
    // The error_code overloads report failures without throwing. A listing that fails partway
    // still returns the names read so far.
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) return std::nullopt;
    std::vector<std::string> names;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        names.push_back(it->path().filename().string());
    }
    return names;
}

// Accepts numerals of every script, not just 0 to 9, so that a foreign digit lengthens the run in
// sessionPid() and voids it. Were it to end the run instead, "12" followed by an Arabic digit
// would be read as process 12.
bool isNumeric(UChar32 c) {
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

/// The process identifier right after the prefix: the longest run of numeric characters, read
/// as a decimal 32-bit number; none when the run is empty, too large, or holds numeric
/// characters other than 0 to 9.
std::optional<pid_t> sessionPid(std::string_view name) {
    // The name must start with the prefix, which the caller checks.
    // "lumivane-session-4321-AB.sqlite" leaves "4321-AB.sqlite"; the run stops at the dash with i
    // = 4 and gives 4321.
    const std::string_view rest = name.substr(sessionPrefix.size());
    int32_t i = 0;
    const auto length = static_cast<int32_t>(rest.size());
    bool asciiOnly = true;
    while (i < length) {
        UChar32 c = 0;
        int32_t next = i;
        U8_NEXT(rest.data(), next, length, c);
        if (c < 0 || !isNumeric(c)) break;
        if (c < '0' || c > '9') asciiOnly = false;
        i = next;
    }
    if (i == 0 || !asciiOnly) return std::nullopt;
    int32_t pid = 0;
    // A run such as 2147483648 does not fit 32 bits and comes back as an error, so the file counts
    // as having no process identifier.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + i, pid);
    if (error != std::errc() || end != rest.data() + i) return std::nullopt;
    return pid;
}

// Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it does
// exist but belongs to another user, so its files must stay.
bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

// --- Session store files

std::string LogStore::joinPath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// The process identifier lets a later sweep tell whether the owner still runs; the UUID keeps
// several stores of one process apart.
std::string LogStore::sessionPath(std::string_view directory) {
    const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    return joinPath(directory, std::string(sessionPrefix) + std::to_string(::getpid()) + "-" + uuid + ".sqlite");
}

std::string LogStore::sessionPath() {
    const auto directory = Directories::privateTemporary();
    if (!directory) {
        AppLog::store().error("session: no private temporary directory: " + directory.error().text);
        return {};
    }
    return sessionPath(*directory);
}

int64_t LogStore::onDiskSize(const std::string& path) {
    int64_t total = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat info {};
        if (::stat((path + suffix).c_str(), &info) == 0) total += static_cast<int64_t>(info.st_size);
    }
    return total;
}

int64_t LogStore::largestSessionSize(const std::string& directory) {
    const auto names = listNames(directory);
    if (!names) return 0;
    // The closing dash matters: without it process 12 would also count the files of process 123.
    const std::string prefix = std::string(sessionPrefix) + std::to_string(::getpid()) + "-";
    int64_t largest = 0;
    for (const auto& name : *names) {
        // Companion files end in "-wal" or "-shm" and are skipped here, because onDiskSize()
        // already adds them to their main file.
        if (!name.starts_with(prefix) || !name.ends_with(".sqlite")) continue;
        largest = std::max(largest, onDiskSize(joinPath(directory, name)));
    }
    return largest;
}

void LogStore::sweepStaleSessions(const std::string& directory) {
    const auto names = listNames(directory);
    if (!names) return;
    for (const auto& name : *names) {
        // No suffix is required, so the "-wal" and "-shm" files are matched and deleted by their
        // own names, even when the main file is already gone.
        if (!name.starts_with(sessionPrefix)) continue;
        const auto pid = sessionPid(name);
        // A name without a readable process identifier is kept, since nothing shows that its owner
        // has ended.
        if (!pid || processRuns(*pid)) continue;
        ::unlink(joinPath(directory, name).c_str());
    }
}

// Megabytes are rounded and gigabytes cut off: 0.25 gives "250 MB", 2.9 gives "2 GB".
std::string LogStore::sizeText(double gigabytes) {
    if (gigabytes < 1) return std::to_string(std::llround(gigabytes * 1000)) + " MB";
    return std::to_string(static_cast<long long>(std::trunc(gigabytes))) + " GB";
}

// --- The window's store

LogStore::LogStore(std::string path, std::chrono::nanoseconds pollInterval, const SourceDescriptor& descriptor,
                   Timekeeper& clock, QObject* parent)
    : QObject(parent),
      path_(std::move(path)),
      pollInterval_(pollInterval),
      descriptor_(descriptor),
      clock_(clock),
      pollDelay_(pollInterval) {
    EventStore::removeFiles(path_);
    // An empty path, which sessionPath() returns on failure, skips the open and takes the same
    // branch as a failed one.
    db_ = path_.empty() ? nullptr : EventStore::open(path_, true, descriptor_).value_or(nullptr);
    if (!db_) {
        AppLog::store().error("init: could not open log store at " + path_ + " — capture unavailable");
        // The inert store keeps db_ non-null, so refresh(), the row reads and db() need no null
        // check.
        db_ = EventStore::inert(descriptor_);
        storeUnavailable_ = true;
    }
    startPolling();
}

LogStore::~LogStore() { pollTask_.cancel(); }

void LogStore::startPolling() {
    // The loop gets a QPointer because its task is separate from the store's lifetime. The clock
    // is passed as a plain pointer and must outlive the loop.
    pollTask_ = GuiActor::spawn(pollLoop(QPointer<LogStore>(this), pollInterval_, &clock_));
}

asio::awaitable<void> LogStore::pollLoop(QPointer<LogStore> store, std::chrono::nanoseconds interval,
                                         Timekeeper* clock) {
    auto delay = interval;
    for (;;) {
        auto sleeping = clock->sleep(delay);
        if (!co_await std::move(sleeping)) co_return;
        // Nobody can discard a store that is gone, so its loop ends here.
        LogStore* self = store.data();
        if (!self) co_return;
        const auto start = clock->now();
        self->refresh();
        const auto elapsed = clock->now() - start;
        // Waiting four times the refresh's duration limits polling to about a fifth of the GUI
        // thread's time: a 300 ms refresh is followed by at least 1200 ms of rest.
        delay = std::max(interval, 4 * elapsed);
        self->pollDelay_ = delay;
    }
}

void LogStore::setRowCount(int64_t count) {
    if (Observed::assign(rowCount_, count)) Q_EMIT rowCountChanged(rowCount_);
}
void LogStore::setTotalCount(int64_t count) {
    if (Observed::assign(totalCount_, count)) Q_EMIT totalCountChanged(totalCount_);
}
void LogStore::setDatabaseSize(int64_t bytes) {
    if (Observed::assign(databaseSize_, bytes)) Q_EMIT databaseSizeChanged(databaseSize_);
}
void LogStore::setStoreUnavailable(bool unavailable) {
    if (Observed::assign(storeUnavailable_, unavailable)) Q_EMIT storeUnavailableChanged(storeUnavailable_);
}
template <class T>
std::optional<T> LogStore::checked(StoreRead<T> read) {
    if (read) {
        if (Observed::assign(readFailure_, std::nullopt)) Q_EMIT readFailureChanged();
        return std::move(*read);
    }
    std::string failure = read.error().message();
    // The same failure repeated with no successful read in between is logged once, not at every
    // poll.
    if (readFailure_ != failure) AppLog::store().error(failure);
    if (Observed::assign(readFailure_, std::optional(std::move(failure)))) Q_EMIT readFailureChanged();
    return std::nullopt;
}

// Tells listeners that a row index may now mean a different entry. Plain appends do not raise it,
// because the existing indexes keep their rows.
void LogStore::raiseGeneration() {
    ++generation_;
    Q_EMIT generationChanged(generation_);
}

void LogStore::setSelection(std::optional<IndexedLogEntry> entry) {
    // Set before the signal, and before the row is moved out, so that a slot reading selectedSeq()
    // gets the number that belongs to the new selection.
    selectedSeq_ = entry ? std::optional<int64_t>(entry->index) : std::nullopt;
    std::optional<LogRow> row = entry ? std::optional<LogRow>(std::move(entry->row)) : std::nullopt;
    if (Observed::assign(selection_, std::move(row))) Q_EMIT selectionChanged();
}

// pageCache_ and pageOrder_ name the same pages and must change together; otherwise eviction in
// loadPage() would lose track of a page.
void LogStore::clearPages() {
    pageCache_.clear();
    pageOrder_.clear();
}

// Hides matches whose rows the writer has removed. With 5, 9, 12 visible and `min` 9, the head
// moves by one. `trimmed` is only ever set to true, so the caller must start it at false.
void LogStore::trimVisibleBelow(int64_t min, bool& trimmed) {
    if (visibleCount() == 0 || visibleAt(0) >= min) return;
    // Sorted, so the first element at or above `min` ends the trim.
    const auto begin = visibleSeqs_.begin() + static_cast<std::ptrdiff_t>(visibleHead_);
    visibleHead_ = static_cast<size_t>(std::lower_bound(begin, visibleSeqs_.end(), min) - visibleSeqs_.begin());
    trimmed = true;
    // Compacting only when the dead front is more than half means fewer elements are moved than
    // dropped: with the head at 5000 of 9000, 4000 move.
    if (visibleHead_ > 4096 && visibleHead_ > visibleSeqs_.size() / 2) {
        visibleSeqs_.erase(visibleSeqs_.begin(), visibleSeqs_.begin() + static_cast<std::ptrdiff_t>(visibleHead_));
        visibleHead_ = 0;
    }
}

void LogStore::refresh() {
    // A failed read changes nothing: the table keeps the rows it shows until a read succeeds.
    const auto maxRead = checked(db_->reader().maxSeq());
    if (!maxRead) return;
    const auto minRead = checked(db_->reader().minSeq());
    if (!minRead) return;
    const int64_t max = *maxRead;
    const int64_t min = *minRead;
    std::optional<std::vector<int64_t>> freshRead;
    // While a load's full-text parts are made aside, words do not see the rows from here on:
    // a later poll reads them again. Read first: the search sees at least as far.
    std::optional<int64_t> awaited;
    if (filter_) {
        awaited = db_->reader().unseenFrom(*filter_);
        // The result is appended without a search for duplicates, so it must hold only matches
        // beyond pollCursor_, in ascending order.
        freshRead = checked(db_->reader().matchingSeqs(*filter_, pollCursor_));
        if (!freshRead) return;
    }
    const int64_t oldRowCount = rowCount_;
    // Sequence numbers are counted as a run without gaps: 201 to 1200 is 1000 rows.
    setTotalCount(max < 1 ? 0 : max - min + 1);

    if (max >= 1 && (databaseSize_ == 0 || max - sizeSampleAnchor_ >= sizeSampleInterval)) {
        // What the store holds, not its files: the write-ahead log holds a page again for every
        // commit that wrote it, and the files shrank each time a checkpoint emptied it.
        if (const auto bytes = checked(db_->reader().storedBytes())) {
            // The anchor moves only after a successful read, so a failed sample is tried again at
            // the next poll.
            sizeSampleAnchor_ = max;
            setDatabaseSize(*bytes);
        }
    }

    if (filter_) {
        bool trimmed = false;
        trimVisibleBelow(min, trimmed);
        const auto& fresh = *freshRead;
        const int64_t seen = awaited ? std::min(max, *awaited - 1) : max;
        // The cursor never moves back. Rows written between the reads can push the last match past
        // `max`: with max 500 and a last match of 503 it becomes 503, so that match is not
        // appended twice.
        pollCursor_ = std::max({pollCursor_, seen, fresh.empty() ? int64_t{0} : fresh.back()});
        if (fresh.empty() && !trimmed) return;
        visibleSeqs_.insert(visibleSeqs_.end(), fresh.begin(), fresh.end());
        setRowCount(static_cast<int64_t>(visibleCount()));
        if (!trimmed) {
            // The page that held the last old row may have been partly filled, so it must be read
            // again. With 300 old rows, row 299 lies on page 1: page 1 and later ones go, page 0
            // stays.
            dropPages(std::max<int64_t>(oldRowCount - 1, 0));
            return;
        }
    } else {
        const int64_t oldBase = baseSeq_;
        baseSeq_ = min;
        const int64_t count = min == 0 ? 0 : max - min + 1;
        // A trimmed front shifts every index even when the count is equal: going from 1–1000 to
        // 201–1200 keeps 1000 rows, but row 0 is now 201. A base of 0 means there were no rows
        // before, so the first rows are no shift.
        const bool moved = oldBase != 0 && oldBase < min;
        if (count == rowCount_ && !moved) return;
        setRowCount(count);
        if (!moved) {
            dropPages(std::max<int64_t>(oldRowCount - 1, 0));
            return;
        }
    }
    resetAfterShift(min);
}

// Needed after rows leave the front, since every cached page then sits at the wrong index. The
// selection is held by sequence number and is dropped only if its own row was trimmed.
void LogStore::resetAfterShift(int64_t min) {
    clearPages();
    if (selectedSeq_ && *selectedSeq_ < min) setSelection(std::nullopt);
    raiseGeneration();
}

void LogStore::setFilter(std::optional<LogQuery> query) {
    filter_ = std::move(query);
    std::vector<std::string> terms = filter_ ? QueryParser::highlightTerms(filter_->root) : std::vector<std::string>{};
    if (Observed::assign(highlightTerms_, std::move(terms))) Q_EMIT highlightTermsChanged();
    clearPages();
    int64_t count = 0;
    // A failed read shows no rows (rather than the old filter's) until the next refresh succeeds.
    if (!filter_) {
        visibleSeqs_.clear();
        visibleHead_ = 0;
        const auto min = checked(db_->reader().minSeq());
        const auto max = min ? checked(db_->reader().maxSeq()) : std::nullopt;
        baseSeq_ = max ? *min : 0;
        count = baseSeq_ == 0 ? 0 : *max - baseSeq_ + 1;
    } else {
        // Read before the search, so a row written in between is either returned as a match, which
        // moves the cursor past it, or lies beyond the cursor for the next refresh.
        const auto max = checked(db_->reader().maxSeq());
        const auto awaited = db_->reader().unseenFrom(*filter_);
        auto matching = max ? checked(db_->reader().matchingSeqs(*filter_, 0)) : std::nullopt;
        visibleSeqs_ = matching ? std::move(*matching) : std::vector<int64_t>{};
        visibleHead_ = 0;
        // Unread, the poll cursor stays at 0 so that the next refresh reads every match; rows
        // that words do not see yet are read again then too.
        const int64_t maxSeq = max && matching ? (awaited ? std::min(*max, *awaited - 1) : *max) : 0;
        count = static_cast<int64_t>(visibleSeqs_.size());
        pollCursor_ = std::max(maxSeq, visibleSeqs_.empty() ? int64_t{0} : visibleSeqs_.back());
    }
    setRowCount(count);
    // Must follow setRowCount(), because rowIndex() checks against the new count when no filter is
    // set. A selected row that the new filter still shows stays selected.
    if (selectedSeq_ && !rowIndex(*selectedSeq_)) setSelection(std::nullopt);
    raiseGeneration();
}

const IndexedLogEntry* LogStore::row(int64_t index) {
    if (index < 0 || index >= rowCount_) return nullptr;
    // Row 600 is slot 88 of page 2.
    const int64_t page = index / pageSize;
    const auto slot = static_cast<size_t>(index % pageSize);
    auto it = pageCache_.find(page);
    if (it == pageCache_.end()) {
        loadPage(page);
        it = pageCache_.find(page);
        if (it == pageCache_.end()) return nullptr;
    }
    // A page can hold fewer entries than its range asked for, so the slot is checked against what
    // was actually read.
    return slot < it->second.size() ? &it->second[slot] : nullptr;
}

void LogStore::loadPage(int64_t page) {
    const int64_t start = page * pageSize;
    const int64_t end = std::min(rowCount_, start + pageSize);
    if (start >= end) return;
    std::optional<std::vector<EventStore::Entry>> fetched;
    if (filter_) {
        const auto* first = visibleSeqs_.data() + visibleHead_ + start;
        fetched = checked(db_->reader().fetch(std::span<const int64_t>(first, static_cast<size_t>(end - start))));
    } else {
        // fetchRange() takes an inclusive end. With base 201 and 400 rows, page 1 covers rows 256
        // to 399, which are numbers 457 to 600.
        fetched = checked(db_->reader().fetchRange(baseSeq_ + start, baseSeq_ + end - 1));
    }
    // An unread page is not cached: the next look at it reads again.
    if (!fetched) return;
    std::vector<IndexedLogEntry> entries;
    entries.reserve(fetched->size());
    for (auto& entry : *fetched) entries.push_back({entry.seq, std::move(entry.row)});
    pageCache_[page] = std::move(entries);
    pageOrder_.push_back(page);
    // Evicts the page loaded longest ago, however recently it was used. The new page is at the
    // back, so row() can still find it.
    if (pageOrder_.size() > maxCachedPages) {
        pageCache_.erase(pageOrder_.front());
        pageOrder_.pop_front();
    }
}

void LogStore::dropPages(int64_t fromRow) {
    const int64_t first = fromRow / pageSize;
    std::erase_if(pageOrder_, [&](int64_t page) {
        if (page < first) return false;
        pageCache_.erase(page);
        return true;
    });
}

std::optional<int64_t> LogStore::lastSeq() const {
    if (rowCount_ <= 0) return std::nullopt;
    if (filter_) {
        if (visibleSeqs_.size() <= visibleHead_) return std::nullopt;
        return visibleSeqs_.back();
    }
    return baseSeq_ + rowCount_ - 1;
}

std::optional<int64_t> LogStore::rowIndex(int64_t seq) const {
    if (filter_) {
        const auto begin = visibleSeqs_.begin() + static_cast<std::ptrdiff_t>(visibleHead_);
        // Relies on visibleSeqs_ being ascending. The index is counted from the head, not from the
        // start of the vector.
        const auto it = std::lower_bound(begin, visibleSeqs_.end(), seq);
        if (it == visibleSeqs_.end() || *it != seq) return std::nullopt;
        return it - begin;
    }
    if (baseSeq_ > 0 && seq >= baseSeq_ && seq - baseSeq_ < rowCount_) return seq - baseSeq_;
    return std::nullopt;
}

std::vector<IndexedLogEntry> LogStore::rows(std::span<const int64_t> indexes) {
    // Sorted and freed of duplicates, so a row given twice is copied once. Indexes outside the
    // table are skipped, so the result can be shorter than the request.
    std::vector<int64_t> sorted(indexes.begin(), indexes.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<int64_t> seqs;
    seqs.reserve(sorted.size());
    for (const int64_t i : sorted) {
        if (i < 0 || i >= rowCount_) continue;
        seqs.push_back(filter_ ? visibleAt(static_cast<size_t>(i)) : baseSeq_ + i);
    }
    std::vector<IndexedLogEntry> out;
    out.reserve(seqs.size());
    // 2000 rows are read as 900, 900 and 200.
    for (size_t from = 0; from < seqs.size(); from += fetchChunk) {
        const size_t count = std::min(fetchChunk, seqs.size() - from);
        auto fetched = checked(db_->reader().fetch(std::span<const int64_t>(seqs.data() + from, count)));
        if (!fetched) return {};  // a copy of part of the rows would pass for all of them
        for (auto& entry : *fetched) out.push_back({entry.seq, std::move(entry.row)});
    }
    return out;
}

// The connection is closed before its files are removed, and the state is emptied and announced
// before the new file is opened. If that open fails, db_ still points to the closed store. The
// filter stays, and with the cursor at 0 the next refresh reads all its matches from the new file.
StoreRead<void> LogStore::clear() {
    db_->close();
    EventStore::removeFiles(path_);
    visibleSeqs_.clear();
    visibleHead_ = 0;
    baseSeq_ = 0;
    pollCursor_ = 0;
    sizeSampleAnchor_ = 0;
    setRowCount(0);
    setTotalCount(0);
    setDatabaseSize(0);
    clearPages();
    setSelection(std::nullopt);
    raiseGeneration();
    auto reopened = EventStore::open(path_, true, descriptor_);
    if (!reopened) {
        setStoreUnavailable(true);
        return std::unexpected(reopened.error());
    }
    db_ = std::move(*reopened);
    setStoreUnavailable(false);
    return {};
}

void LogStore::discard() {
    // Cancelled first, so that polling has been told to stop before the files go.
    pollTask_.cancel();
    EventStore::removeFiles(path_);
}

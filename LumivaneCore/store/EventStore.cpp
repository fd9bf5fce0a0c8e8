#include "store/EventStore.hpp"

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "store/StoreSchema.hpp"

EventStore::EventStore(const SourceDescriptor& descriptor) : descriptor_(descriptor) {}

EventStore::~EventStore() { close(); }

std::shared_ptr<EventStore> EventStore::inert(const SourceDescriptor& descriptor) {
    return std::shared_ptr<EventStore>(new EventStore(descriptor));
}

StoreRead<std::shared_ptr<EventStore>> EventStore::open(const std::string& path, bool create,
                                                        const SourceDescriptor& descriptor) {
    return open(path, create, descriptor, ForcedFallbacks{});
}

StoreRead<std::shared_ptr<EventStore>> EventStore::open(const std::string& path, bool create,
                                                        const SourceDescriptor& descriptor, ForcedFallbacks forced) {
    // SQLite reads an empty path as a private temporary database: nothing anyone could read back.
    if (path.empty()) return std::unexpected(StoreError{SQLITE_CANTOPEN, "opening", "no file name"});
    const std::lock_guard guard(StoreConnection::pathLock(path));
    std::shared_ptr<EventStore> store(new EventStore(descriptor));
    StoreConnection& connection = store->connection_;
    if (auto opened = connection.open(path, create); !opened) return std::unexpected(opened.error());
    if (forced.withoutFts) connection.withoutFts();
    if (forced.withoutJson) connection.withoutJson();

    // Settings of this connection, which it works without. A new file gets 16 KiB pages (an
    // existing one keeps its own): a third fewer page splits, reads and writes than with 4 KiB
    // for the same rows and full-text segments, for a store of the same size.
    if (create) (void)connection.exec("PRAGMA page_size=16384;");
    (void)connection.execAll({"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=OFF;", "PRAGMA temp_store=MEMORY;"});
    if (!create) return store;
    if (const auto problem = descriptor.validationError()) {
        AppLog::store().error(fmt::format("invalid SourceDescriptor '{}': {}", descriptor.id, *problem));
    }
    // A store without its tables never opens: its every read would fail, or answer as if empty.
    if (auto made = StoreSchema::make(connection, descriptor); !made) {
        auto failure = made.error();
        failure.reading = "opening " + path;
        return std::unexpected(std::move(failure));
    }
    return store;
}

void EventStore::removeFiles(const std::string& path) { StoreFile::remove(path); }

std::optional<EventStore::FileIdentity> EventStore::identify(const std::string& path) {
    return StoreFile::identify(path);
}

EventStore::FileState EventStore::fileState(const std::string& path, const FileIdentity& found) {
    return StoreFile::state(path, found);
}

EventStore::FileState EventStore::fileState() const {
    if (!connection_.isOpen() || !connection_.file()) return FileState::same;
    return StoreFile::state(connection_.path(), *connection_.file());
}

bool EventStore::replaced() const {
    if (!connection_.isOpen() || !connection_.file()) return false;
    const auto now = StoreFile::identify(connection_.path());
    return now && *now != *connection_.file();
}

void EventStore::close() {
    writer_.close();
    connection_.close();
}

void EventStore::setLockPatience(std::chrono::milliseconds patience) {
    connection_.setBusyTimeout(static_cast<int>(patience.count()));
}

StoreWrite EventStore::setPageCache(int64_t kibibytes) {
    if (!connection_.isOpen()) return {};
    return connection_.exec(fmt::format("PRAGMA cache_size=-{};", kibibytes));
}

bool EventStore::inTransaction() const { return connection_.inTransaction(); }

StoreWrite EventStore::insert(std::span<const LogRow> rows) { return writer_.insert(rows); }
StoreWrite EventStore::begin() { return writer_.begin(); }
StoreWrite EventStore::commit() { return writer_.commit(); }
StoreWrite EventStore::clear() { return writer_.clear(); }
void EventStore::setFullTextAside(bool aside) {
    writer_.setFullTextAside(aside);
    trimmer_.holdParts(aside);
}

StoreWrite EventStore::indexRows(size_t part, int64_t first, int64_t last) {
    if (!connection_.isOpen()) return std::unexpected(StoreError{SQLITE_MISUSE, "", "the store is closed"});
    if (connection_.inTransaction()) return writer_.indexRows(part, first, last);
    if (auto begun = connection_.exec("BEGIN IMMEDIATE;"); !begun) return begun;
    auto indexed = writer_.indexRows(part, first, last);
    if (indexed) indexed = connection_.exec("COMMIT;");
    if (!indexed) (void)connection_.exec("ROLLBACK;");
    return indexed;
}

StoreWrite EventStore::awaitEntries(std::optional<int64_t> from) {
    if (!connection_.isOpen()) return std::unexpected(StoreError{SQLITE_MISUSE, "", "the store is closed"});
    return writer_.awaitEntries(from);
}

StoreWrite EventStore::noteUnindexed(int64_t first, int64_t last) {
    if (!connection_.isOpen()) return std::unexpected(StoreError{SQLITE_MISUSE, "", "the store is closed"});
    return writer_.noteUnindexed(first, last);
}

StoreWrite EventStore::dropFieldIndexes() { return StoreSchema::dropFieldIndexes(connection_, descriptor_); }
StoreWrite EventStore::buildFieldIndexes() { return StoreSchema::buildFieldIndexes(connection_, descriptor_); }

StoreRead<int64_t> EventStore::generation() { return connection_.readValue("PRAGMA user_version"); }
StoreRead<int64_t> EventStore::changes() { return connection_.readValue("PRAGMA data_version"); }
StoreRead<int64_t> EventStore::readValue(std::string_view sql, std::span<const Bind> binds) {
    return connection_.readValue(sql, binds);
}

StoreRead<std::optional<int64_t>> EventStore::trimOldest(int64_t toUsedBytes, int chunk) {
    return trimmer_.trimOldest(toUsedBytes, chunk);
}
StoreRead<std::optional<int64_t>> EventStore::trimToCap(int64_t toUsedBytes, int chunk) {
    return trimmer_.trimToCap(toUsedBytes, chunk);
}
StoreWrite EventStore::boundLog(int64_t toUsedBytes, std::chrono::milliseconds patience) {
    return trimmer_.boundLog(toUsedBytes, patience);
}
StoreRead<int64_t> EventStore::logBound(int64_t toUsedBytes) { return trimmer_.logBound(toUsedBytes); }
StoreRead<int64_t> EventStore::rowsPerFullTextPart(int64_t toUsedBytes) {
    return trimmer_.rowsPerFullTextPart(toUsedBytes);
}

StoreRead<int64_t> EventStore::maxSeq() { return reader_.maxSeq(); }
StoreRead<int64_t> EventStore::minSeq() { return reader_.minSeq(); }
StoreRead<int64_t> EventStore::count() { return reader_.count(); }
StoreRead<std::optional<EventStore::TimeSpan>> EventStore::retainedTimes() { return reader_.retainedTimes(); }

StoreRead<int64_t> EventStore::newestTimestamp() {
    const auto span = retainedTimes();
    if (!span) return std::unexpected(span.error());
    return *span ? (*span)->newest : 0;
}

StoreRead<std::optional<int64_t>> EventStore::oldestTimestampBound() {
    const auto span = retainedTimes();
    if (!span) return std::unexpected(span.error());
    if (!*span) return std::nullopt;
    return (*span)->oldest;
}

StoreRead<int64_t> EventStore::countMatching(const LogQuery& query) { return reader_.countMatching(query); }
StoreRead<std::vector<int64_t>> EventStore::matchingSeqs(const LogQuery& query, int64_t after) {
    return reader_.matchingSeqs(query, after);
}
StoreRead<std::vector<int64_t>> EventStore::newestMatchingSeqs(const LogQuery& query, int64_t limit) {
    return reader_.newestMatchingSeqs(query, limit);
}
StoreRead<EventStore::Matches> EventStore::countAndNewest(const LogQuery& query, int64_t limit) {
    return reader_.countAndNewest(query, limit);
}
std::vector<std::string> EventStore::matchingSeqsQueryPlan(const LogQuery& query, int64_t after) {
    return reader_.matchingSeqsQueryPlan(query, after);
}
StoreRead<bool> EventStore::scan(int64_t after, const LogQuery& matching,
                                 const std::function<bool(const StoredRow&)>& body) {
    return reader_.scan(after, matching, body);
}
StoreRead<std::vector<EventStore::Entry>> EventStore::fetchRange(int64_t from, int64_t to) {
    return reader_.fetchRange(from, to);
}
StoreRead<std::vector<EventStore::Entry>> EventStore::fetch(std::span<const int64_t> seqs) {
    return reader_.fetch(seqs);
}
StoreRead<std::vector<std::string>> EventStore::distinctValues(StoreColumn column,
                                                               const std::optional<LogQuery>& matching,
                                                               const std::optional<std::string>& prefix, int limit) {
    return reader_.distinctValues(column, matching, prefix, limit);
}
StoreRead<std::vector<EventStore::ValueCount>> EventStore::distinctValuesWithCounts(StoreColumn column, int limit) {
    return reader_.distinctValuesWithCounts(column, limit);
}
StoreRead<bool> EventStore::columnValues(StoreColumn column, int64_t from, int64_t through, bool fromIndex,
                                         const std::function<bool(int64_t, std::string_view)>& body) {
    return reader_.columnValues(column, from, through, fromIndex, body);
}

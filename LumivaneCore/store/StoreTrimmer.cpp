#include "store/StoreTrimmer.hpp"

#include <algorithm>
#include <sys/stat.h>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "store/FullTextParts.hpp"
#include "store/StoreSchema.hpp"

namespace {

// The used size that trimming brings a store under `cap` down to.
int64_t trimTarget(int64_t cap) {
    const int64_t headroom = cap / 8 < 8'000'000 ? cap / 8 : 8'000'000;
    return cap - headroom;
}

}  // namespace

double StoreTrimmer::millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

StoreRead<int64_t> StoreTrimmer::usedBytes() {
    const auto pages = connection_.readValue("PRAGMA page_count");
    if (!pages) return pages;
    const auto free = connection_.readValue("PRAGMA freelist_count");
    if (!free) return free;
    const auto size = pageSize();
    if (!size) return size;
    return (*pages - *free) * *size;
}

StoreRead<int64_t> StoreTrimmer::pageSize() {
    if (pageSize_) return *pageSize_;
    const auto read = connection_.readValue("PRAGMA page_size");
    if (read) pageSize_ = *read;
    return read;
}

StoreRead<int64_t> StoreTrimmer::logBound(int64_t toUsedBytes) {
    const auto pageSize = this->pageSize();
    if (!pageSize) return pageSize;
    return std::clamp<int64_t>(toUsedBytes / 16, *pageSize, 1000 * *pageSize);
}

StoreWrite StoreTrimmer::boundLog(int64_t toUsedBytes, std::chrono::milliseconds patience) {
    if (!connection_.isOpen() || toUsedBytes < 1) return {};
    const auto bound = logBound(toUsedBytes);
    if (!bound) return std::unexpected(bound.error());
    if (*bound != logBoundSet_) {
        if (auto set = connection_.execAll({
                fmt::format("PRAGMA journal_size_limit={};", *bound),
                fmt::format("PRAGMA wal_autocheckpoint={};", std::max<int64_t>(*bound / *pageSize(), 1)),
            });
            !set)
            return set;
        logBoundSet_ = *bound;
    }
    struct stat log {};
    if (::stat((connection_.path() + "-wal").c_str(), &log) != 0 || log.st_size <= *bound) return {};
    // Readers that began before the last frames were copied back keep the log from starting
    // again; this waits a little for their statements, and blocks no new reader meanwhile.
    if (const auto emptied = emptyLog(patience); !emptied) return std::unexpected(emptied.error());
    return {};
}

StoreRead<bool> StoreTrimmer::emptyLog(std::chrono::milliseconds patience) {
    if (!connection_.isOpen()) return false;
    const int kept = connection_.busyTimeout();
    connection_.setBusyTimeout(static_cast<int>(patience.count()));
    const int done = sqlite3_wal_checkpoint_v2(connection_.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                               nullptr);
    connection_.setBusyTimeout(kept);
    if (done == SQLITE_OK || done == SQLITE_BUSY) return done == SQLITE_OK;
    auto failure = connection_.error("");
    failure.text = "checkpoint: " + failure.text;
    return std::unexpected(std::move(failure));
}

StoreRead<bool> StoreTrimmer::compact(std::chrono::milliseconds patience) {
    if (!connection_.isOpen()) return false;
    // Deleted rows leave their pages free in the file, and the clear wrote about as many again
    // into the log; VACUUM writes the few pages left through the log, and the checkpoint that
    // copies it back cuts the file to them.
    const int kept = connection_.busyTimeout();
    connection_.setBusyTimeout(static_cast<int>(patience.count()));
    const StoreWrite vacuumed = connection_.exec("VACUUM;");
    connection_.setBusyTimeout(kept);
    if (!vacuumed) {
        auto failure = vacuumed.error();
        failure.text = "VACUUM: " + failure.text;
        return std::unexpected(std::move(failure));
    }
    return emptyLog(patience);
}

StoreRead<int64_t> StoreTrimmer::rowsPerFullTextPart(int64_t toUsedBytes) {
    if (!connection_.isOpen() || toUsedBytes < 1) return 0;
    const auto oldest = connection_.readValue("SELECT min(seq) FROM events");
    if (!oldest) return oldest;
    if (*oldest <= 0) return 0;
    const auto newest = connection_.readValue("SELECT max(seq) FROM events");
    if (!newest) return newest;
    const auto used = usedBytes();
    if (!used) return used;
    return FullTextParts::rowsPerPart(trimTarget(toUsedBytes), std::max<int64_t>(*used / (*newest - *oldest + 1), 1));
}

StoreRead<std::optional<int64_t>> StoreTrimmer::trimToCap(int64_t toUsedBytes, int chunk) {
    std::optional<int64_t> oldest;
    // Each call that answers a row has deleted at least one, so this ends.
    for (;;) {
        auto next = trimOldest(toUsedBytes, chunk);
        if (!next) return next;
        if (!*next) return oldest;
        oldest = *next;
    }
}

StoreRead<std::optional<int64_t>> StoreTrimmer::trimOldest(int64_t toUsedBytes, int chunk) {
    const int64_t cap = toUsedBytes;
    if (!connection_.isOpen() || cap < 1) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();

    auto usedRead = usedBytes();
    if (!usedRead) return std::unexpected(usedRead.error());
    int64_t used = *usedRead;
    const int64_t target = trimTarget(cap);
    if (used < target / 4) return std::nullopt;

    const auto oldestRead = connection_.readValue("SELECT min(seq) FROM events");
    if (!oldestRead) return std::unexpected(oldestRead.error());
    const auto newestRead = connection_.readValue("SELECT max(seq) FROM events");
    if (!newestRead) return std::unexpected(newestRead.error());
    const int64_t oldest = *oldestRead;
    if (oldest <= 0) return std::nullopt;
    const int64_t rows = *newestRead - oldest + 1;
    const int64_t perRow = std::max<int64_t>(used / rows, 1);

    if (connection_.ftsAvailable() && !partsHeld_) {
        const auto rotated = FullTextParts::rotate(connection_, oldest, FullTextParts::rowsPerPart(target, perRow));
        if (!rotated) return std::unexpected(rotated.error());
        if (*rotated) usedRead = usedBytes();
        if (!usedRead) return std::unexpected(usedRead.error());
        used = *usedRead;
    }
    if (used < target || rows < 2) return std::nullopt;

    int64_t n = (used - target) / perRow + 1;
    n = std::max(n, rows / 32);
    n = std::min<int64_t>(n, chunk);
    n = std::min(n, rows - 1);
    // A chunk below 1 allows no deletion.
    if (n < 1) return std::nullopt;

    const auto keepsTimes = connection_.has("table", "event_time_blocks");
    if (!keepsTimes) return std::unexpected(keepsTimes.error());
    const int64_t firstKept = oldest + n;
    const auto deleted = [&]() -> StoreWrite {
        if (auto done = connection_.execAll({"BEGIN;", fmt::format("DELETE FROM events WHERE seq < {};", firstKept)});
            !done)
            return done;
        // The blocks of the deleted rows go; the one the delete cut into is read again from its rest.
        if (*keepsTimes) {
            const int64_t cut = firstKept >> StoreSchema::timeBlockBits;
            if (auto done = connection_.exec(fmt::format("DELETE FROM event_time_blocks WHERE block <= {};", cut));
                !done)
                return done;
            if (auto done = StoreSchema::fillTimeBlocks(connection_, firstKept,
                                                        (cut + 1) << StoreSchema::timeBlockBits);
                !done)
                return done;
        }
        return connection_.exec("COMMIT;");
    }();
    // A delete that was not made answers its failure, never "nothing deleted": the caller's
    // store is still over its cap.
    if (!deleted) {
        (void)connection_.exec("ROLLBACK;");
        return std::unexpected(deleted.error());
    }
    AppLog::store().debug(
        fmt::format("trim: purged {} rows in {:.1f} ms, oldest row is now {}, {} of {} bytes were in use", n,
                    millisecondsSince(start), oldest + n, used, target));
    return oldest + n;
}

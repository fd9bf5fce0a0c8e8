#include "store/FullTextAside.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/ThreadName.hpp"
#include "store/StoreSchema.hpp"
#include "store/StoreTrimmer.hpp"

namespace {

// The scratch file of a span holds an empty `events` of its own, for the part's declaration to
// name, and the part's entries; the rows are read from the store, attached as "store".
constexpr const char* scratchRowsSql = "CREATE TABLE events(seq INTEGER PRIMARY KEY, message TEXT);";
constexpr const char* entriesSql = "INSERT INTO main.events_fts(rowid, message) SELECT seq, message FROM store.events "
                                   "WHERE seq BETWEEN ?1 AND ?2 ORDER BY seq";

std::string scratchPath(const std::string& storePath, size_t part) {
    return fmt::format("{}-fulltext{}", storePath, part);
}

void removeScratch(const std::string& path) {
    for (const char* suffix : {"", "-journal"}) ::unlink((path + suffix).c_str());
}

// While a load's entries are made beside the store its writer holds a lock on this file, and
// the file's bytes are room kept on the store's disk for the note that ends the load: on a disk
// that the load filled, even that small write would fail and leave rows awaiting entries for good.
std::string loadPath(const std::string& storePath) { return storePath + "-fulltext-load"; }
constexpr off_t loadRoomBytes = off_t{256} << 10;

/// A file made at `path` beside the store at `storePath` while that path still names `store`:
/// under the path's lock, which the removal of the store's files holds too, so that no file of a
/// load is made after the store it serves went (the tool ending on a signal while a load runs
/// deletes the store, and a file made after that would outlive it).
UniqueFd makeBeside(const std::string& storePath, const EventStore::FileIdentity& store, const std::string& path) {
    const std::lock_guard guard(StoreConnection::pathLock(storePath));
    if (EventStore::identify(storePath) != store) {
        errno = ENOENT;
        return {};
    }
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
}

/// The load's file, made, locked and filled with its room; none when the disk has no room for
/// it (nor, then, for a load's scratch files).
UniqueFd holdLoad(const std::string& storePath, const EventStore::FileIdentity& store) {
    const std::string path = loadPath(storePath);
    ::unlink(path.c_str());
    UniqueFd held = makeBeside(storePath, store, path);
    // Locked before any row awaits entries; a reader's look holds the lock for a moment only.
    if (held && retryInterrupted([&] { return ::flock(held.get(), LOCK_EX); }) == 0 &&
        ::posix_fallocate(held.get(), 0, loadRoomBytes) == 0)
        return held;
    ::unlink(path.c_str());
    return {};
}

}  // namespace

bool FullTextAside::loadRuns(const std::string& storePath) {
    const UniqueFd held(::open(loadPath(storePath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!held) return false;
    return retryInterrupted([&] { return ::flock(held.get(), LOCK_SH | LOCK_NB); }) != 0 && errno == EWOULDBLOCK;
}

void FullTextAside::removeScratchFiles(const std::string& storePath) {
    for (size_t part = 0; part < LogQuery::fullTextParts.size(); ++part) removeScratch(scratchPath(storePath, part));
    ::unlink(loadPath(storePath).c_str());
}

void FullTextAside::releaseLoad() {
    if (!held_) return;
    // Gone from its path first: a reader that looks from here on finds no load.
    ::unlink(loadPath(store_.path()).c_str());
    held_.reset();
}

size_t FullTextAside::partAt(double position) {
    const size_t parts = LogQuery::fullTextParts.size();
    if (!(position > 0)) return parts - 1;
    const auto quarter = static_cast<size_t>(
        std::min(std::floor(position * static_cast<double>(parts)), static_cast<double>(parts - 1)));
    return parts - 1 - quarter;
}

FullTextAside::FullTextAside(EventStore& store) : store_(store) {}

std::unique_ptr<FullTextAside> FullTextAside::start(EventStore& store) {
    if (!store.isOpen() || !store.ftsAvailable() || store.path().empty()) return nullptr;
    // Only empty parts can take a copy: a store that holds rows (or rows' entries) is indexed as usual.
    const auto rows = store.reader().maxSeq();
    const auto noted = store.reader().countPartNotes();
    if (!rows || *rows != 0 || !noted || *noted != 0) return nullptr;
    const auto file = EventStore::identify(store.path());
    if (!file || store.fileState() != EventStore::FileState::same) return nullptr;
    UniqueFd held = holdLoad(store.path(), *file);
    if (!held) return nullptr;
    std::unique_ptr<FullTextAside> aside(new FullTextAside(store));
    aside->held_ = std::move(held);
    // Before any row is stored: no search with words counts a row whose part is not in place.
    if (!store.writer().awaitEntries(1)) return nullptr;
    aside->file_ = *file;
    store.setFullTextAside(true);
    return aside;
}

FullTextAside::~FullTextAside() {
    for (auto& span : spans_) close(*span);
    // Given up before any row came (the load's writer could not start): the rows to come are
    // indexed as they are written, and words must find them.
    if (spans_.empty()) (void)store_.writer().awaitEntries(std::nullopt);
    // Rows that still await entries (finish() was never called) are read by their text from here on.
    releaseLoad();
    store_.setFullTextAside(false);
}

void FullTextAside::add(int64_t first, int64_t last, double position) {
    if (last < first) return;
    // Positions only grow; a span's rows are one run of numbers, and later spans hold newer rows.
    size_t part = partAt(position);
    if (!spans_.empty()) part = std::min(part, spans_.back()->part);
    if (spans_.empty() || spans_.back()->part != part) {
        if (!spans_.empty()) {
            Span& previous = *spans_.back();
            std::lock_guard guard(previous.lock);
            previous.closed = true;
            previous.ready.notify_one();
        }
        auto span = std::make_unique<Span>();
        span->part = part;
        span->path = scratchPath(store_.path(), part);
        span->first = first;
        removeScratch(span->path);
        try {
            span->thread = std::thread([this, at = span.get()] {
                ThreadName::set("lumivane.full-text");
                build(*at);
            });
        } catch (const std::system_error& error) {
            span->failure = StoreError{SQLITE_ERROR, "", fmt::format("no thread: {}", error.what())};
            span->done = true;
        }
        spans_.push_back(std::move(span));
    }
    Span& span = *spans_.back();
    std::lock_guard guard(span.lock);
    span.last = last;
    span.ranges.emplace_back(first, last);
    span.ready.notify_one();
}

void FullTextAside::build(Span& span) {
    StoreWrite failure;
    try {
        failure = fill(span);
    } catch (const std::bad_alloc&) {
        // Its rows are indexed from the store instead, as after any failure of the scratch file.
        failure = std::unexpected(StoreError{SQLITE_NOMEM, "", "out of memory"});
    }
    std::lock_guard guard(span.lock);
    if (!failure) span.failure = std::move(failure.error());
    span.done = true;
}

StoreWrite FullTextAside::fill(Span& span) {
    StoreConnection& side = span.side;
    if (!makeBeside(store_.path(), *file_, span.path))
        return std::unexpected(StoreError{SQLITE_CANTOPEN, "opening " + span.path, std::strerror(errno)});
    if (auto opened = side.open(span.path, /*create=*/false); !opened) return opened;
    // A scratch file: nothing in it outlives the load, so nothing is journaled or synced.
    if (auto made = side.execAll({"PRAGMA journal_mode=OFF;", "PRAGMA synchronous=OFF;", scratchRowsSql,
                                  StoreSchema::partSql("events_fts")});
        !made)
        return made;
    // The store is attached by its path: under the path's lock, and only while the path still
    // names the writer's file, so that neither its rows nor its log are those of a store made
    // anew there meanwhile (the entries would go into the wrong file).
    {
        const std::lock_guard guard(StoreConnection::pathLock(store_.path()));
        const auto sameFile = [&] { return EventStore::identify(store_.path()) == file_; };
        const StoreError replaced{SQLITE_ERROR, "", "another file stands at the store's path"};
        if (!sameFile()) return std::unexpected(replaced);
        auto attach = side.prepare("ATTACH ?1 AS store");
        if (!attach) return std::unexpected(attach.error());
        attach->bind(1, store_.path());
        if (auto attached = attach->run(); !attached) return attached;
        // The first read opens the store's log and shared index.
        if (const auto read = side.readValue("SELECT count(*) FROM store.fts_part_rows"); !read)
            return std::unexpected(read.error());
        if (!sameFile()) return std::unexpected(replaced);
    }
    auto entries = side.prepare(entriesSql);
    if (!entries) return std::unexpected(entries.error());
    for (;;) {
        std::pair<int64_t, int64_t> range;
        {
            std::unique_lock guard(span.lock);
            span.ready.wait(guard, [&] { return !span.ranges.empty() || span.closed; });
            if (span.ranges.empty()) return {};
            range = span.ranges.front();
            span.ranges.pop_front();
        }
        entries->reset();
        entries->bind(1, range.first);
        entries->bind(2, range.second);
        if (auto written = side.exec("BEGIN;"); !written) return written;
        if (auto written = entries->run(); !written) return written;
        entries->reset();
        if (auto written = side.exec("COMMIT;"); !written) return written;
    }
}

bool FullTextAside::inOrder(const Span& span) const {
    for (const auto& before : spans_) {
        if (before.get() == &span) return true;
        if (!before->installed || before->failure) return false;
    }
    return true;
}

StoreWrite FullTextAside::install(Span& span) {
    if (span.thread.joinable()) span.thread.join();
    const bool again = std::exchange(span.installed, true);
    const char* part = LogQuery::fullTextParts[span.part];
    // The rows up to a span's last are counted by words once it is in place, but not past the
    // rows of a span before it that are neither indexed nor noted.
    const bool counted = inOrder(span);
    if (!span.failure) {
        const auto copied = span.side.execAll({
            "BEGIN IMMEDIATE;",
            fmt::format("DELETE FROM store.{}_data;", part),
            fmt::format("DELETE FROM store.{}_idx;", part),
            fmt::format("INSERT INTO store.{}_data(id, block) SELECT id, block FROM main.events_fts_data;", part),
            fmt::format(
                "INSERT INTO store.{}_idx(segid, term, pgno) SELECT segid, term, pgno FROM main.events_fts_idx;", part),
            fmt::format("INSERT INTO store.fts_part_rows(part, first, last) VALUES({}, {}, {});", span.part, span.first,
                        span.last),
            // The rows up to the span's last are found by words from this commit on.
            counted ? fmt::format("UPDATE store.fts_part_rows SET first = {} WHERE part = {};", span.last + 1,
                                  StoreSchema::awaitedEntriesRow)
                    : std::string(),
            "COMMIT;",
        });
        if (copied) {
            close(span);
            return {};
        }
        (void)span.side.exec("ROLLBACK;");
        span.failure = copied.error();
    }
    const bool full = span.failure->kind() == StoreError::Kind::full;
    if (!again)
        AppLog::store().error(fmt::format("file load: the full-text entries of rows {} to {} were not made beside the "
                                          "store ({}); {}",
                                          span.first, span.last, span.failure->text,
                                          full ? "words read their text" : "they are made from the stored rows"));
    // Its scratch file goes first: on a full disk its room is what the store's writes below need.
    close(span);
    // On a full disk the rows' entries cannot be made from the store either: they are noted at
    // once, while the room the scratch file left is there for the note.
    if (!full) {
        auto indexed = store_.writer().indexRows(span.part, span.first, span.last);
        if (indexed && counted) indexed = store_.writer().awaitEntries(span.last + 1);
        if (indexed) {
            span.failure.reset();
            return {};
        }
        span.failure = indexed.error();
    }
    // Rows without entries are read by their text once that is noted; until then, they and the
    // rows after them stay left out of searches with words, rather than be counted as holding no word.
    auto noted = store_.writer().noteUnindexed(span.first, span.last);
    if (!noted) return noted;
    span.unindexed = std::exchange(span.failure, std::nullopt);
    if (counted) (void)store_.writer().awaitEntries(span.last + 1);
    return {};
}

void FullTextAside::installFinished() {
    for (auto& span : spans_) {
        // A span that could neither be indexed nor noted holds back the ones after it until finish().
        if (span->installed) {
            if (span->failure) return;
            continue;
        }
        {
            // A span goes in once no more rows come to it and its thread is done with them.
            std::lock_guard guard(span->lock);
            if (!span->closed || !span->done) return;
        }
        (void)install(*span);
    }
}

StoreWrite FullTextAside::finish() {
    const auto start = std::chrono::steady_clock::now();
    for (auto& span : spans_) {
        std::lock_guard guard(span->lock);
        span->closed = true;
        span->ready.notify_one();
    }
    // No scratch file grows from here on; those that failed are let go of before any copy, and
    // their room is the store's.
    for (auto& span : spans_) {
        if (span->thread.joinable()) span->thread.join();
        if (!span->installed && span->failure) close(*span);
    }
    StoreWrite result;
    // The rows of the spans that could neither be indexed nor noted.
    std::optional<std::pair<int64_t, int64_t>> unsettled;
    for (auto& span : spans_) {
        // In place already; or its rows could neither be indexed nor noted then, and are tried again.
        if (!span->installed || span->failure) (void)install(*span);
        const auto& failure = span->failure ? span->failure : span->unindexed;
        if (failure && result) result = std::unexpected(*failure);
        if (span->failure)
            unsettled = unsettled ? std::pair{std::min(unsettled->first, span->first),
                                              std::max(unsettled->second, span->last)}
                                  : std::pair{span->first, span->last};
    }
    // The load ends: its room goes to the note of the rows left unsettled, written with the end of
    // the wait for entries in one transaction, so that all of them count for words. Without the
    // note, the rows that still await entries are read by their text, as no load holds them.
    releaseLoad();
    if (auto settled = store_.writer().settleEntries(unsettled); !settled) {
        AppLog::store().error(fmt::format("file load: the rows without full-text entries could not be noted, words "
                                          "read their text: {}",
                                          settled.error().text));
        if (result) result = std::move(settled);
    }
    store_.setFullTextAside(false);
    AppLog::store().info(fmt::format("file load: full-text parts in place {:.1f} ms after the last row",
                                     StoreTrimmer::millisecondsSince(start)));
    return result;
}

void FullTextAside::close(Span& span) {
    {
        std::lock_guard guard(span.lock);
        span.closed = true;
        span.ready.notify_one();
    }
    if (span.thread.joinable()) span.thread.join();
    span.side.close();
    removeScratch(span.path);
}

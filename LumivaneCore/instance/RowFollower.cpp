#include "instance/RowFollower.hpp"

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>

#include "Platform/BootClock.hpp"
#include "diagnostics/AppLog.hpp"
#include "Platform/MainActor.hpp"
#include "instance/RowBatch.hpp"
#include "store/QueryParser.hpp"

namespace {

using namespace std::chrono_literals;

constexpr auto reopenPause = 250ms;
constexpr auto unchangedPause = 50ms;
constexpr auto shortestPause = 50ms;

asio::awaitable<void> throwIfCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
}

/// A pause that counts sleep and that cancellation cuts short (operation_aborted).
asio::awaitable<void> pause(BootClock::duration length) {
    BootTimer timer(co_await asio::this_coro::executor, length);
    co_await timer.async_wait(asio::use_awaitable);
    co_await throwIfCancelled();
}

/// Sends a frame whole: a send in progress is not cut by the follower's cancellation, which
/// would leave half a record on the connection.
asio::awaitable<void> sendWhole(const RowFollower::Send& send, std::string frame) {
    co_await asio::co_spawn(co_await asio::this_coro::executor, send(std::move(frame)),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

/// The batch a pass fills, one per thread and emptied here: a pass reads, packs and finishes its
/// batch without waiting, so one set of buffers serves every follower the thread runs in turn,
/// and a follower that waits on its viewer holds none of them.
RowBatch& passBatch() {
    thread_local RowBatch batch;
    batch.reset();
    // A pass stops once its batch holds batchBytes: room for that and a usual last row.
    batch.reserve(RowFollower::batchBytes + 64 * 1024);
    return batch;
}

}  // namespace

struct RowFollower::Opened {
    Identity identity;
    std::shared_ptr<EventStore> events;
    SourceDescriptor descriptor;
    std::string path;
};

/// One read of the rows after the last one looked at, packed into a frame.
struct RowFollower::Pass {
    /// The store was cleared since the stream began: nothing was read.
    bool cleared = false;
    /// The store could not be read: nothing is sent.
    std::optional<StoreError> failure;
    /// The row the lost rows follow, and how many were lost (purged, or too large to send).
    int64_t from = 0;
    int64_t lost = 0;
    /// The last row looked at.
    int64_t last = 0;
    /// The pass reached the newest row.
    bool exhausted = false;
    /// The batch: its rows, their unpacked bytes and its frame (empty without rows).
    int64_t rows = 0;
    int64_t rawBytes = 0;
    std::string frame;
    BootClock::duration elapsed{};
};

struct RowFollower::Shared {
    mutable std::mutex lock;
    Sent sent;
};

RowFollower::RowFollower(std::shared_ptr<InstanceConnection> connection, InstanceRequest request, Place place)
    : RowFollower([connection](
                      std::string frame) -> asio::awaitable<void> { co_await connection->sendFrame(std::move(frame)); },
                  std::move(request), std::move(place)) {}

RowFollower::RowFollower(Send send, InstanceRequest request, Place place)
    : send_(std::move(send)),
      request_(std::move(request)),
      place_(std::move(place)),
      shared_(std::make_shared<Shared>()) {}

RowFollower::Sent RowFollower::sent() const {
    std::lock_guard guard(shared_->lock);
    return shared_->sent;
}

std::optional<RowFollower::Identity> RowFollower::identity(const std::string& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &status) != 0) return std::nullopt;
    Identity out;
    out.inode = status.stx_ino;
    // Without a birth time a new file at the path may get the old inode: the identity then
    // names no file for sure, and a token made from it is never resumed on.
    if ((status.stx_mask & STATX_BTIME) != 0) {
        out.hasBirth = true;
        out.birthSeconds = status.stx_btime.tv_sec;
        out.birthNanoseconds = status.stx_btime.tv_nsec;
    }
    return out;
}

std::string RowFollower::storeToken(const Identity& identity) {
    return std::to_string(identity.inode) + "." + std::to_string(identity.birthSeconds) + "." +
           std::to_string(identity.birthNanoseconds);
}

QueryNode RowFollower::query(std::optional<int64_t> level, const std::optional<std::string>& filter,
                             const SourceDescriptor& descriptor) {
    std::vector<QueryNode> parts;
    if (level && *level > 0) {
        FieldPredicate predicate{StoreColumn::level(), FieldOp::greaterOrEqual, Bind::int_(*level)};
        parts.push_back(QueryNode::field(std::move(predicate)));
    }
    if (filter) {
        auto parsed = QueryParser::parse(*filter, descriptor, false);
        if (!parsed.isEmpty()) parts.push_back(std::move(parsed.root));
    }
    if (parts.empty()) return QueryNode::all();
    if (parts.size() == 1) return std::move(parts.front());
    return QueryNode::and_(std::move(parts));
}

asio::awaitable<std::string> RowFollower::run() {
    auto strand = asio::make_strand(UtilityPool::shared().get_executor());
    // Cancellation must be emitted where the cancelled operation runs: the caller's
    // cancellation is carried onto the follower's strand instead of being forwarded in place.
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto state = co_await asio::this_coro::cancellation_state;
    auto slot = state.slot();
    if (slot.is_connected()) {
        slot.assign([signal, strand](asio::cancellation_type type) {
            asio::post(strand, [signal, type] { signal->emit(type); });
        });
    }
    struct Detach {
        asio::cancellation_slot slot;
        ~Detach() {
            if (slot.is_connected()) slot.clear();
        }
    } detach{slot};
    auto work = follow();
    co_return co_await asio::co_spawn(strand, std::move(work),
                                      asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
}

asio::awaitable<void> RowFollower::sendNotice(const InstanceStreamNotice& notice) {
    auto frame = InstanceWire::frame(InstanceWire::noticeKind, InstanceWire::encode(notice));
    co_await sendWhole(send_, std::move(frame));
}

asio::awaitable<void> RowFollower::sendEnd(std::string reason) {
    InstanceStreamNotice notice;
    notice.id = request_.id;
    notice.event = "end";
    notice.reason = std::move(reason);
    co_await sendNotice(notice);
}

asio::awaitable<RowFollower::Opened> RowFollower::openStore() {
    for (;;) {
        if (auto store = co_await place_()) {
            if (const auto before = identity(store->path)) {
                // A store that does not open yet is looked for again, as one that is not there.
                if (auto events = EventStore::open(store->path, false, store->descriptor)) {
                    // The file may have been replaced between the look and the open.
                    if (identity(store->path) == before)
                        co_return Opened{*before, std::move(*events), std::move(store->descriptor),
                                         std::move(store->path)};
                }
            }
        }
        co_await pause(reopenPause);
    }
}

asio::awaitable<std::string> RowFollower::follow() {
    co_await throwIfCancelled();
    auto opened = co_await openStore();
    auto& events = *opened.events;
    // The follower reads forward and rarely looks back: a small page cache serves it, and 32
    // viewers at SQLite's default 2 MiB each would hold 64 MiB.
    (void)events.setPageCache(256);

    // A store that cannot be read ends the stream as failed: going on would send nothing and
    // look like a quiet log, and a generation or change count taken as 0 would look cleared.
    const auto unreadable = [](const StoreError& error) {
        AppLog::instance().error("row stream: " + error.message());
        return std::string("failed");
    };
    const auto generationRead = events.reader().generation();
    if (!generationRead) co_return unreadable(generationRead.error());
    const int64_t beginGeneration = *generationRead;
    const std::string token = storeToken(opened.identity) + "." + std::to_string(beginGeneration);
    int64_t after = 0;
    if (opened.identity.hasBirth && request_.store == token && request_.row && *request_.row >= 1)
        after = *request_.row;
    LogQuery matching{query(request_.level, request_.filter, opened.descriptor)};

    InstanceStreamNotice begin;
    begin.id = request_.id;
    begin.event = "begin";
    begin.source = opened.descriptor.id;
    begin.store = token;
    begin.row = after;
    co_await sendNotice(begin);

    int64_t seenChanges = 0;
    bool checkChanges = false;
    bool afterPause = false;
    co_await throwIfCancelled();
    for (;;) {
        const auto now = identity(opened.path);
        if (!now || *now != opened.identity) co_return "deleted";
        const auto changesRead = events.reader().changes();
        if (!changesRead) co_return unreadable(changesRead.error());
        const int64_t changes = *changesRead;
        if (afterPause && checkChanges && changes == seenChanges) {
            // Nobody wrote since the last complete pass: no query.
            co_await pause(unchangedPause);
            continue;
        }
        Pass pass = readPass(events, matching, after, beginGeneration);
        if (pass.failure) co_return unreadable(*pass.failure);
        if (pass.cleared) co_return "cleared";
        const bool exhausted = pass.exhausted;
        const bool moved = pass.last != after;
        const auto elapsed = pass.elapsed;
        after = pass.last;
        auto sending = sendPass(std::move(pass));
        co_await std::move(sending);
        if (exhausted) {
            seenChanges = changes;
            checkChanges = true;
        } else if (!moved) {
            checkChanges = false;
        } else {
            // More rows wait: the next pass follows at once.
            afterPause = false;
            co_await throwIfCancelled();
            continue;
        }
        co_await pause(std::max<BootClock::duration>(4 * elapsed, shortestPause));
        afterPause = true;
    }
}

RowFollower::Pass RowFollower::readPass(EventStore& events, const LogQuery& matching, int64_t after,
                                        int64_t beginGeneration) const {
    Pass pass;
    // The thread's batch: it serves only until the frame is finished, before any wait.
    RowBatch& batch = passBatch();
    const auto start = BootClock::now();
    // One read transaction: the pass sees one state of the file.
    const StoreWrite taken = events.snapshot([&] {
        const auto unreadable = [&](const StoreError& error) { pass.failure = error; };
        const auto maxRead = events.reader().maxSeq();
        if (!maxRead) return unreadable(maxRead.error());
        const int64_t maxSeq = *maxRead;
        const auto generation = events.reader().generation();
        if (!generation) return unreadable(generation.error());
        if (*generation != beginGeneration || maxSeq < after) {
            pass.cleared = true;
            return;
        }
        const auto minRead = events.reader().minSeq();
        if (!minRead) return unreadable(minRead.error());
        const int64_t minSeq = *minRead;
        pass.from = after;
        if (after + 1 < minSeq) {
            pass.from = minSeq - 1;
            pass.lost = minSeq - 1 - after;
        }
        pass.last = pass.from;
        const auto scanned = events.reader().scan(pass.from, matching, [&](const StoredRow& row) {
            const auto bound = static_cast<uint64_t>(RowBatch::sizeBound(row));
            if (batch.rawSize() + bound > RowBatch::maxSize) {
                // A row that could not fit even an empty batch is never sent: it is lost.
                if (batch.count() == 0) {
                    ++pass.lost;
                    pass.from = pass.last = row.seq();
                }
                return false;
            }
            batch.encodeRow(row);
            pass.last = row.seq();
            return batch.rawSize() < batchBytes;
        });
        if (!scanned) return unreadable(scanned.error());
        pass.exhausted = *scanned;
        if (pass.exhausted) pass.last = std::max(pass.last, maxSeq);
    });
    if (!taken && !pass.failure) pass.failure = taken.error();
    if (pass.failure || pass.cleared) return pass;
    pass.elapsed = BootClock::now() - start;
    pass.rows = batch.count();
    pass.rawBytes = static_cast<int64_t>(batch.rawSize());
    if (pass.rows > 0) pass.frame = batch.finishBatch(request_.id, pass.last);
    return pass;
}

asio::awaitable<void> RowFollower::sendPass(Pass pass) {
    if (pass.lost > 0) {
        InstanceStreamNotice notice;
        notice.id = request_.id;
        notice.event = "lost";
        notice.row = pass.from;
        notice.rows = pass.lost;
        co_await sendNotice(notice);
    }
    if (pass.rows > 0) {
        const auto wire = static_cast<int64_t>(pass.frame.size());
        co_await sendWhole(send_, std::move(pass.frame));
        std::lock_guard guard(shared_->lock);
        shared_->sent.rows += pass.rows;
        shared_->sent.bytes += pass.rawBytes;
        shared_->sent.wireBytes += wire;
    }
}

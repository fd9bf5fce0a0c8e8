#include "instance/RowFollower.hpp"

#include <algorithm>
#include <chrono>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "Platform/BootClock.hpp"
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

void execute(EventStore& events, const char* sql) {
    if (events.db() != nullptr) sqlite3_exec(events.db(), sql, nullptr, nullptr, nullptr);
}

}  // namespace

struct RowFollower::Opened {
    Identity identity;
    std::shared_ptr<EventStore> events;
    SourceDescriptor descriptor;
    std::string path;
};

struct RowFollower::Shared {
    mutable std::mutex lock;
    Sent sent;
};

RowFollower::RowFollower(std::shared_ptr<InstanceConnection> connection, InstanceRequest request, Place place)
    : RowFollower(
          [connection](std::string frame) -> asio::awaitable<void> { co_await connection->sendFrame(std::move(frame)); },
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
    struct statx status{};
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
                if (auto events = EventStore::open(store->path, false, store->descriptor)) {
                    // The file may have been replaced between the look and the open.
                    if (identity(store->path) == before)
                        co_return Opened{*before, std::move(events), std::move(store->descriptor),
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
    execute(events, "PRAGMA cache_size=-256;");

    const int64_t beginGeneration = events.generation();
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
        const int64_t changes = events.changes();
        if (afterPause && checkChanges && changes == seenChanges) {
            // Nobody wrote since the last complete pass: no query.
            co_await pause(unchangedPause);
            continue;
        }
        // The thread's batch: it serves only until the frame is finished, before any wait.
        RowBatch& batch = passBatch();
        const auto start = BootClock::now();
        execute(events, "BEGIN;");
        const int64_t maxSeq = events.maxSeq();
        const int64_t generation = events.generation();
        if (generation != beginGeneration || maxSeq < after) {
            execute(events, "COMMIT;");
            co_return "cleared";
        }
        const int64_t minSeq = events.minSeq();
        int64_t from = after;
        int64_t lost = 0;
        if (after + 1 < minSeq) {
            from = minSeq - 1;
            lost = minSeq - 1 - after;
        }
        int64_t last = from;
        const bool exhausted = events.scan(from, matching, [&](const StoredRow& row) {
            const auto bound = static_cast<uint64_t>(RowBatch::sizeBound(row));
            if (batch.rawSize() + bound > RowBatch::maxSize) {
                // A row that could not fit even an empty batch is never sent: it is lost.
                if (batch.count() == 0) {
                    ++lost;
                    from = last = row.seq();
                }
                return false;
            }
            batch.encodeRow(row);
            last = row.seq();
            return batch.rawSize() < batchBytes;
        });
        if (exhausted) last = std::max(last, maxSeq);
        execute(events, "COMMIT;");
        const auto elapsed = BootClock::now() - start;
        const int64_t batchRows = batch.count();
        const auto batchRaw = static_cast<int64_t>(batch.rawSize());
        std::string frame = batchRows > 0 ? batch.finishBatch(request_.id, last) : std::string();

        if (lost > 0) {
            InstanceStreamNotice notice;
            notice.id = request_.id;
            notice.event = "lost";
            notice.row = from;
            notice.rows = lost;
            co_await sendNotice(notice);
        }
        if (batchRows > 0) {
            const auto wire = static_cast<int64_t>(frame.size());
            co_await sendWhole(send_, std::move(frame));
            std::lock_guard guard(shared_->lock);
            shared_->sent.rows += batchRows;
            shared_->sent.bytes += batchRaw;
            shared_->sent.wireBytes += wire;
        }
        const bool moved = last != after;
        after = last;
        if (exhausted) {
            seenChanges = changes;
            checkChanges = true;
        } else if (!moved) {
            checkChanges = false;
        } else {
            afterPause = false;
            co_await throwIfCancelled();
            continue;
        }
        co_await pause(std::max<BootClock::duration>(4 * elapsed, shortestPause));
        afterPause = true;
    }
}

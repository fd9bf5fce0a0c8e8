#pragma once
// Holding a store to its cap: deleting the oldest rows, turning over the full-text parts, and
// bounding the write-ahead log.
#include <chrono>
#include <cstdint>
#include <optional>

#include "store/StoreConnection.hpp"

class StoreTrimmer {
public:
    explicit StoreTrimmer(StoreConnection& connection) : connection_(connection) {}
    StoreTrimmer(const StoreTrimmer&) = delete;
    StoreTrimmer& operator=(const StoreTrimmer&) = delete;

    /// Deletes the oldest rows (at most `chunk`, never the newest) when the used bytes of the
    /// file exceed the target under `toUsedBytes`, and rotates the full-text parts. Answers the
    /// new oldest row number when rows were deleted, and the failure when what trimming reads
    /// could not be read or the deletion could not be made (then nothing was deleted).
    StoreRead<std::optional<int64_t>> trimOldest(int64_t toUsedBytes, int chunk);
    /// trimOldest, again and again, until the store is under the target or nothing more can go:
    /// for a writer that adds more rows between calls than one chunk removes (a file load's
    /// transactions). Each call deletes at most `chunk` rows in a transaction of its own. Answers
    /// the new oldest row number when rows were deleted; a failure stops it (the chunks deleted
    /// before it stay deleted).
    StoreRead<std::optional<int64_t>> trimToCap(int64_t toUsedBytes, int chunk);
    /// Holds the write-ahead log, which counts toward the disk a store takes as much as the file
    /// does, to a share of the cap `toUsedBytes`: SQLite checkpoints it once it holds that share
    /// and cuts the file back to it once it starts again; and when readers kept it from starting
    /// again so that it grew past that, a checkpoint that waits up to `patience` for their
    /// statements to end empties it. For the store's writer, after it trimmed.
    StoreWrite boundLog(int64_t toUsedBytes, std::chrono::milliseconds patience);
    /// Copies the whole write-ahead log back into the store and empties it (a TRUNCATE
    /// checkpoint), waiting up to `patience` for the reads that still need its frames and for a
    /// writer's transaction. False when one kept it from that: what was not copied back stays in
    /// the log, nothing is lost.
    StoreRead<bool> emptyLog(std::chrono::milliseconds patience);
    /// For the store's owner once it has cleared the store: gives the file's free pages back to
    /// the disk (VACUUM, which a running capture's writer waits for) and empties the log as
    /// emptyLog does, so that the files take no more than what is left in them. False when the
    /// log could not be emptied.
    StoreRead<bool> compact(std::chrono::milliseconds patience);
    /// The share of a cap of `toUsedBytes` that boundLog holds the log to: a sixteenth, and no
    /// more than SQLite's own 1000 pages.
    StoreRead<int64_t> logBound(int64_t toUsedBytes);
    /// The rows after which trimming under `toUsedBytes` closes the newest full-text part, at the
    /// store's present bytes per row; 0 without a cap or without rows to measure by. A part's
    /// entries go only once all its rows are trimmed, so a writer that adds more rows than this
    /// at once leaves trimming little else to delete than its own rows.
    StoreRead<int64_t> rowsPerFullTextPart(int64_t toUsedBytes);
    /// The time since `start`, for trimming's log lines.
    static double millisecondsSince(std::chrono::steady_clock::time_point start);

private:
    // The store holds the parts for its writer and trimmer at once.
    friend class EventStore;

    /// While held, trimming deletes rows but leaves the full-text parts as they are: a file load
    /// fills them beside the store and copies each into its place when it is done.
    void holdParts(bool held) { partsHeld_ = held; }
    /// The bytes of the main file that hold data; the write-ahead log is not counted.
    StoreRead<int64_t> usedBytes();
    /// The file's page size, read once: a store in write-ahead mode cannot change it.
    StoreRead<int64_t> pageSize();

    StoreConnection& connection_;
    /// The log bound last set on the connection (boundLog), 0 before.
    int64_t logBoundSet_ = 0;
    std::optional<int64_t> pageSize_;
    bool partsHeld_ = false;
};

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

    /// What EventStore's functions of the same names do.
    StoreRead<std::optional<int64_t>> trimOldest(int64_t toUsedBytes, int chunk);
    StoreRead<std::optional<int64_t>> trimToCap(int64_t toUsedBytes, int chunk);
    StoreWrite boundLog(int64_t toUsedBytes, std::chrono::milliseconds patience);
    StoreRead<int64_t> logBound(int64_t toUsedBytes);
    StoreRead<int64_t> rowsPerFullTextPart(int64_t toUsedBytes);
    /// While held, trimming deletes rows but leaves the full-text parts as they are: a file load
    /// fills them beside the store and copies each into its place when it is done.
    void holdParts(bool held) { partsHeld_ = held; }
    /// The time since `start`, for trimming's log lines.
    static double millisecondsSince(std::chrono::steady_clock::time_point start);

private:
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

#pragma once
// What the tool tells an agent about its one capture: whether it runs, what it captures, what
// the store keeps, what the size cap purged and how many lines were lost on the way, with a
// note that says what to do about it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct CaptureStatus {
    /// One child process of the ledger.
    struct Child {
        std::string role;
        int32_t pid = 0;
        std::string command;
        bool operator==(const Child&) const = default;
    };

    bool capturing = false;
    std::optional<std::string> deviceId;
    std::optional<std::string> source;
    std::vector<Child> processes;
    std::optional<std::string> level;
    std::optional<std::string> capturedSince;
    std::optional<std::string> stoppedReason;
    int64_t retainedRows = 0;
    std::optional<std::string> oldestRetained;
    std::optional<std::string> newestRetained;
    bool purged = false;
    int64_t purgedRows = 0;
    int64_t fileSizeBytes = 0;
    int64_t capBytes = 0;
    int64_t droppedLines = 0;
    std::optional<std::string> lastDropped;
    /// Bytes of the source that were no readable message and were skipped; absent when none.
    std::optional<int64_t> skippedBytes;
    /// Rows the store could not write (full disk, I/O error); absent when none.
    std::optional<int64_t> unwrittenRows;
    std::optional<int64_t> systemDropped;
    std::optional<int64_t> systemDroppedOf;
    int64_t bufferedBytes = 0;
    std::optional<std::string> note;
    /// Set when the store could not be read (SQLite's message): the counts above are then
    /// unknown, and the agent gets an error instead of this status. Not part of the JSON.
    std::optional<std::string> storeFailure;

    bool operator==(const CaptureStatus&) const = default;
};

/// Absent optional fields are left out.
void to_json(nlohmann::ordered_json& json, const CaptureStatus::Child& child);
void to_json(nlohmann::ordered_json& json, const CaptureStatus& status);

/// ISO 8601 in UTC with milliseconds (cut, not rounded) and "Z": 2025-06-18T09:41:05.123Z.
std::string isoTimestamp(double secondsSince1970);

#pragma once
// The record locks the kernel lists for a file (/proc/locks), found by the file's device and
// inode. The file is never opened: closing any descriptor of a file drops every POSIX lock this
// process holds on it, SQLite's among them, so a look through a descriptor of its own would
// take those locks away.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace RecordLocks {

/// One lock that a process holds (waiters are not listed).
struct Lock {
    /// The holder as this process's PID namespace sees it: 0 for one outside it, -1 when the
    /// kernel names none (an open-file-description lock, on older kernels).
    int32_t pid = 0;
    bool write = false;
    /// The first and last byte it covers; none for the end: to the end of the file.
    int64_t start = 0;
    std::optional<int64_t> end;
    bool operator==(const Lock&) const = default;

    /// Whether it covers any byte from `first` to `last`.
    bool covers(int64_t first, int64_t last) const { return start <= last && (!end || *end >= first); }
};

/// The locks held on the file at `path` by processes other than this one; the system's words
/// when the file cannot be looked at or the kernel's list cannot be read.
std::expected<std::vector<Lock>, std::string> others(const std::string& path);

/// The locks that the kernel's `list` (the text of /proc/locks) holds for the file on device
/// `major`:`minor` with inode `inode`.
std::vector<Lock> parse(const std::string& list, uint32_t major, uint32_t minor, uint64_t inode);

}  // namespace RecordLocks

#pragma once
// The files of a store as the file system holds them: which file a path names, how it stands
// against the one opened before, and deleting a store's files.
#include <cstdint>
#include <optional>
#include <string>

namespace StoreFile {

/// Which file a path names.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

/// How the file at a store's path stands against the one found there before: the same, gone,
/// another file in its place, or cut short or written over (no SQLite header).
enum class State { same, missing, replaced, damaged };

/// The file at `path`; none when there is none.
std::optional<Identity> identify(const std::string& path);
/// How the file at `path` stands against `found`, looked at with a stat and a read of its
/// first 16 bytes and its size, never through SQLite, which waits for the lock of a damaged file.
State state(const std::string& path, const Identity& found);
/// Deletes the store file at `path` with its "-wal" and "-shm", under the lock of the path.
void remove(const std::string& path);

}  // namespace StoreFile

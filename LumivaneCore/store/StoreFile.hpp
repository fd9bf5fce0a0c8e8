#pragma once
// The files of a store as the file system holds them: which file a path names, how it stands
// against the one opened before, and deleting a store's files.
#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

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
/// How the file at `path` stands against `found`: a stat of the path, then the file's size and
/// first 16 bytes read through a handle of SQLite's own that runs no statement (a statement
/// would wait for the lock of a damaged file). The file is never opened beside SQLite: on Linux
/// closing any descriptor of a file drops every lock the process holds on it, SQLite's too.
State state(const std::string& path, const Identity& found);
/// The same for the file that the connection `db` opened at `path`, read through the
/// connection's own descriptor of it.
State state(sqlite3* db, const std::string& path, const Identity& found);
/// Deletes the store file at `path` with its "-wal" and "-shm", under the lock of the path; the
/// error of the store file's own deletion (errno), 0 once it is gone or was never there.
int remove(const std::string& path);

}  // namespace StoreFile

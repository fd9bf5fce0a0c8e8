#pragma once
// The files of a store as the file system holds them: which file a path names, how it stands
// against the one opened before, which other programs keep a read of it open, and deleting a
// store's files.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
/// The store's write-ahead log ("-wal") and shared index ("-shm") at its path `path`: none for
/// each that is not there.
struct Companions {
    std::optional<Identity> log;
    std::optional<Identity> index;
    bool operator==(const Companions&) const = default;
};
Companions companions(const std::string& path);
/// The processes other than this one that keep a read of the store at `path` open, by the
/// process ids this process sees (0 for one outside its PID namespace): each holds a lock on a
/// read mark of the shared index for as long as its read lasts, and the write-ahead log cannot be
/// copied back into the store past what that read sees. Told from the kernel's list of locks,
/// without opening either file; none when there are none, or when the list cannot be read.
std::vector<int32_t> readers(const std::string& path);
/// Deletes the store file at `path` with its "-wal" and "-shm", under the lock of the path; the
/// error of the store file's own deletion (errno), 0 once it is gone or was never there.
int remove(const std::string& path);

}  // namespace StoreFile

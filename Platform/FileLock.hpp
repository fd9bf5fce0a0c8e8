#pragma once
// Files that tell whether their owner still runs: the owner holds a lock (flock) on the file for
// as long as it runs, and the lock goes with the owner however it ends. Unlike a process id, a
// lock means the same in every PID namespace that shares the folder. Such a file is made locked
// before it takes its name (AtomicFile::writeLocked), so no other process ever finds it unlocked
// while its owner lives, and it is named with a tag that no other live owner draws. A file that
// others may remove under its owner is told in use by a record lock (fcntl) on a file the owner
// keeps open instead.
#include <expected>
#include <string>
#include <string_view>

#include "Platform/UniqueFd.hpp"

namespace FileLock {

/// Length of a tag: 16 lower-case hexadecimal digits, 64 random bits.
inline constexpr size_t tagLength = 16;
/// A new tag from the system's random source.
std::string newTag();
/// Whether `text` is a tag.
bool isTag(std::string_view text);

/// Whether a process holds the lock of the open file `fd` (true also when that cannot be told: a
/// file is judged unowned only on proof).
bool held(int fd);
/// Whether the file at `path` is no one's: there is none, or nobody holds its lock.
bool unowned(const std::string& path);
/// Removes the file at `path` when nobody holds its lock, while it is still the file that was
/// tried (a link is not followed); true when it went.
bool removeIfUnowned(const std::string& path);

/// Whether a process holds a record lock (fcntl: a process's or an open file's) on any byte of
/// the regular file at `path`, as SQLite's connections hold one on a database and on its "-shm"
/// for as long as they are open; true also when that cannot be told. No file, or not a regular
/// one, is no one's. The file is opened to ask, and closing any descriptor of a file drops every
/// POSIX lock the calling process holds on it: never ask of a file this process may have open
/// through SQLite.
bool recordLocked(const std::string& path);
/// Holds a shared open-file lock (F_OFD_SETLK) on the first byte of the regular file at `path`
/// for as long as the returned descriptor is open, which recordLocked sees from every process.
/// SQLite locks no byte below 1 GiB of a database, so no connection ever waits for it. The
/// descriptor must stay open while this process may have the file open through SQLite (closing
/// it drops SQLite's locks): let it go only once the file is no longer at its path. The errno
/// of the step that failed.
std::expected<UniqueFd, int> holdRecord(const std::string& path);

}  // namespace FileLock

#pragma once
// Files that tell whether their owner still runs: the owner holds a lock (flock) on the file for
// as long as it runs, and the lock goes with the owner however it ends. Unlike a process id, a
// lock means the same in every PID namespace that shares the folder. Such a file is made locked
// before it takes its name (AtomicFile::writeLocked), so no other process ever finds it unlocked
// while its owner lives, and it is named with a tag that no other live owner draws.
#include <string>
#include <string_view>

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

}  // namespace FileLock

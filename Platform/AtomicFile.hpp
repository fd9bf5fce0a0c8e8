#pragma once
// Replacing a file so that nobody, not even the next start after a crash or a power cut, finds
// it half written: a temporary file beside it is written, synced and renamed over it.
#include <expected>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "Platform/FileError.hpp"
#include "Platform/UniqueFd.hpp"

namespace AtomicFile {

/// Replaces (or creates) `path` with `contents`, which then has the permission bits `mode`.
/// Readers see either the old file or the whole new one. On failure the old file is untouched,
/// no temporary file is left behind and the error names the step that failed and errno's reason.
std::expected<void, FileError> write(const std::string& path, std::string_view contents, mode_t mode = 0600);

/// How writeLocked puts its file in place.
enum class Placing {
    /// Over whatever stands at the path (the caller's own earlier file).
    replace,
    /// Only where nothing stands: a file at the path stays, and the write fails with EEXIST.
    onlyNew,
};
/// Writes `path` as write() does, the new file locked (flock, exclusive) from before it takes
/// the name for as long as the returned descriptor stays open: whoever finds it finds it held
/// (FileLock), and once the descriptor's process is gone, free.
std::expected<UniqueFd, FileError> writeLocked(const std::string& path, std::string_view contents, mode_t mode,
                                               Placing placing);

/// Whether `name` is that of a temporary file that write() or writeLocked() writes beside its
/// target (the target's name followed by ".tmp-" and six letters or digits).
bool isTemporary(std::string_view name);
/// Removes the temporary file at `path` once its writer is gone: nobody holds its lock, and it
/// has stood there longer than a write takes (write() holds no lock); true when it went.
bool removeAbandoned(const std::string& path);

}  // namespace AtomicFile

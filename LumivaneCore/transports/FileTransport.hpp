#pragma once
// Opens a log file for a capture.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "Platform/UniqueFd.hpp"

namespace FileTransport {

struct OpenedFile {
    UniqueFd fd;
    /// The file's size when it was opened; 0 when the size could not be read.
    uint64_t byteCount = 0;
};

/// The file opened read-only (close-on-exec), or an invalid one with the reason in errno.
UniqueFd openForReading(const std::string& path);

/// The file opened read-only with its size, or no value when it cannot be opened.
std::optional<OpenedFile> openForReadingWithSize(const std::string& path);

/// Why a file could not be opened for a read to its end.
struct OpenError {
    enum class Kind {
        system,      ///< a system call failed; `code` is its errno
        directory,   ///< the path names a directory
        notRegular,  ///< a device, a pipe, a socket or a kernel file (/proc, /sys), which may never end
    };
    Kind kind = Kind::system;
    int code = 0;
    /// The reason in a few words, to follow the caller's "Couldn't open <file>: ": the system's
    /// ("No such file or directory", "Permission denied"), "it is a directory" or "it is " and
    /// what it is (endlessKind).
    std::string text;
    bool operator==(const OpenError&) const = default;
};

/// What a file of stat mode `mode` on a file system of type `fsType` (statfs's f_type) is, when
/// a read to its end could wait for ever or never end: a device, a named pipe, a socket, or a
/// file the kernel makes as it is read (under /proc or /sys: /proc/kmsg waits for the next
/// kernel message); none for a regular file or a folder elsewhere.
std::optional<std::string> endlessKind(unsigned mode, int64_t fsType);

/// The same for what `path` names (links followed), its stat mode `mode` already read by the
/// caller: its file system is looked at without opening it, so that a named pipe cannot make
/// the look wait.
std::optional<std::string> endlessKind(const std::string& path, unsigned mode);

/// A regular file opened read-only with its size, for a read to its end; else why not. Opening
/// does not wait for a writer of a named pipe; a file under /proc or /sys is refused like a
/// device.
std::expected<OpenedFile, OpenError> openRegularFile(const std::string& path);

}  // namespace FileTransport

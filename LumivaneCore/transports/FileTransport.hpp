#pragma once
// Opens a log file for a capture. The descriptor belongs to the caller.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace FileTransport {

struct OpenedFile {
    int fd = -1;
    /// The file's size when it was opened; 0 when the size could not be read.
    uint64_t byteCount = 0;
    bool operator==(const OpenedFile&) const = default;
};

/// The file opened read-only (close-on-exec), or a negative number with the reason in errno.
int openForReading(const std::string& path);

/// The file opened read-only with its size, or no value when it cannot be opened.
std::optional<OpenedFile> openForReadingWithSize(const std::string& path);

/// Why a file could not be opened for a read to its end.
struct OpenError {
    enum class Kind {
        system,      ///< a system call failed; `code` is its errno
        directory,   ///< the path names a directory
        notRegular,  ///< a device, a pipe or a socket, which may never end
    };
    Kind kind = Kind::system;
    int code = 0;
    /// The reason in a few words, to follow the caller's "Couldn't open <file>: ": the system's
    /// ("No such file or directory", "Permission denied"), "it is a directory" or "it is not a
    /// regular file".
    std::string text;
    bool operator==(const OpenError&) const = default;
};

/// A regular file opened read-only with its size, for a read to its end; else why not. Opening
/// does not wait for a writer of a named pipe.
std::expected<OpenedFile, OpenError> openRegularFile(const std::string& path);

}  // namespace FileTransport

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

/// A regular file opened read-only with its size, for a read to its end; else why not, in the
/// system's words ("No such file or directory", "Permission denied") or as "it is a directory"
/// or "it is not a regular file". Opening does not wait for a writer of a named pipe.
std::expected<OpenedFile, std::string> openRegularFile(const std::string& path);

}  // namespace FileTransport

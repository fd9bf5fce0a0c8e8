#pragma once
// A log file's bytes opened for a read to their end, for the tool's load_file and the app's
// import alike: the file itself, or the log tool's records of a saved archive. Each opener says
// why not in the system's words, which the callers put into their own sentences.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Process.hpp"
#include "Platform/UniqueFd.hpp"

class ErrorTail;

/// Why a file's bytes could not be opened.
struct FileOpenError {
    enum class Kind {
        /// It cannot be read: `text` is the system's reason, to follow "Couldn't open <file>: ".
        unreadable,
        /// It is text in another encoding than UTF-8, no text, or a known other format: `text` is the
        /// whole sentence to show.
        notText,
    };
    Kind kind = Kind::unreadable;
    std::string text;
    bool operator==(const FileOpenError&) const = default;
};

struct FileStream {
    /// What the reader reads to its end, and then closes.
    UniqueFd fd;
    /// The program that writes into `fd` (an archive's log tool); none for a plain file.
    std::shared_ptr<Process> process;
    /// The file's size for a plain file (0 when unknown); none for an archive.
    std::optional<uint64_t> byteCount;
    /// What the writer says on its standard error; none for a plain file.
    std::shared_ptr<ErrorTail> processErrors = {};

    using Opened = std::expected<FileStream, FileOpenError>;

    /// A regular file: a device or a pipe (the path may have been swapped since it was looked
    /// at) could be read for ever, a folder not at all.
    static Opened openFile(const std::string& path);
    /// The log tool's NDJSON records of a saved archive, from a child that ends by itself. It
    /// reads a missing archive, or a file in its place, as an empty one.
    static Opened openArchive(const std::string& path);
    /// The same, but first why not when nothing, or neither a folder nor a journal file, is at
    /// `path`.
    static Opened openArchiveFolder(const std::string& path);
};

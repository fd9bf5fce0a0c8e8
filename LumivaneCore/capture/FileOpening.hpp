#pragma once
// A log file as the tool's load_file and the app's import take it, looked at once: what is at
// its path, then, for a kind read as a plain file, the file opened once and its first bytes read
// once, which every check takes (a ".log" or ".txt" sniffed for logcat, UTF-16 text, bytes that
// are no text, a known other format, an export's records). The kind is decided here for both readers; each puts what is
// found into its own words, and the reader gets the descriptor opened here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture/FileKind.hpp"
#include "capture/FileStream.hpp"

/// Why the look at a file found that it cannot be read.
struct FileRefusal {
    enum class Why {
        notFound,     ///< nothing at the path, or a part of it is no folder
        cannotLook,   ///< the path could not be looked at: `text` is the system's reason
        endless,      ///< a device, a pipe, a socket or a kernel file, which may never end: `text` is
                      ///< what it is ("a named pipe (FIFO)"); it is neither opened nor read
        cannotOpen,   ///< it could not be opened for a read to its end: `text` is the reason, as
                      ///< FileTransport says it ("Permission denied", "it is a directory")
        notText,      ///< UTF-16 text, or bytes that are no text: `text` is the whole sentence
        otherFormat,  ///< a known other thing (OtherFormats), or for the app a file named as an
                      ///< export whose records are no export's: `text` is the whole sentence
    };
    Why why = Why::cannotOpen;
    std::string text;

    /// As an opener says it: the reason to follow "Couldn't open <file>: ", or for text the
    /// sentence to show.
    FileOpenError openError() const;
    bool operator==(const FileRefusal&) const = default;
};

/// What the one look at a file found.
struct OpenedFile {
    std::string path;
    FileKind::Reader reader = FileKind::Reader::app;
    /// The kind its reader reads it as; none for a file of no kind it reads.
    const FileKind* kind = nullptr;
    /// Why it cannot be read: the path, what it is, its opening or its first bytes (for a file of
    /// no kind only UTF-16, which may hide one, and a known other format). None for a kind read as
    /// an archive: its opener looks for itself.
    std::optional<FileRefusal> refusal;
    /// The size at the path when it was looked at; 0 when unknown.
    uint64_t byteCount = 0;
    /// The first bytes (up to FileOpening::headBytes) that the checks read; empty when none
    /// needed them or the file could not be opened or read.
    std::string head;
    /// The file opened for its reader, at its start: for a kind read as a plain file that is not
    /// refused.
    std::optional<FileStream> stream;
};

namespace FileOpening {

/// How much of a file's start the checks look at.
inline constexpr size_t headBytes = 8192;

/// Looks at `path` once for `reader`: what is there; then, unless it may never end or its kind
/// is an archive, opens it once and, when a check needs them (a name that leaves the kind open,
/// a text kind, no kind), reads its first bytes, leaving the descriptor at the start.
OpenedFile open(const std::string& path, FileKind::Reader reader);

/// The opener of a file of a kind read as a plain file: the first call hands over what `file`
/// opened, or says why not; a later one opens the path anew for the same kind.
std::function<FileStream::Opened()> opener(OpenedFile file);

}  // namespace FileOpening

#pragma once
// Which kind of log file a path is, how it is opened and decoded, and the app's list of recently
// imported files. Kinds are told by the name's extension (any case); ".log" and ".txt" only
// count as logcat when their first 8192 bytes hold a complete threadtime line.
#include "Platform/WallClock.hpp"
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/FilePicker.hpp"
#include "decoders/RowDecoder.hpp"
#include "rows/SourceDescriptor.hpp"

class Process;
class Settings;

namespace SourceRegistry {

/// An opened input: `fd` belongs to whoever reads it; `process` writes into it for an archive.
struct OpenedTransport {
    int fd = -1;
    std::shared_ptr<Process> process;
    /// The file's size for a plain file (0 when unknown); none for an archive.
    std::optional<uint64_t> byteCount;
};

/// Why an input was not opened.
struct OpenError {
    enum class Kind {
        /// It cannot be read: `text` is the system's reason.
        unreadable,
        /// It is text in another encoding than UTF-8, or no text: `text` is the whole sentence to show.
        notText,
    };
    Kind kind = Kind::unreadable;
    std::string text;
    bool operator==(const OpenError&) const = default;
};

struct ImportSource {
    SourceDescriptor descriptor;
    /// "saved journal" (a .logarchive), "LumivaneKit export", "DLT capture" or "Android logcat".
    std::string formatName;
    /// A new decoder each call, on any thread.
    RowDecoderFactory makeDecoder;
    /// Opens the input, or says why not.
    std::function<std::expected<OpenedTransport, OpenError>()> open;
};

/// Starts the log tool's `show --archive` child for a path; the default is openLogArchive.
using ArchiveOpener = std::function<std::expected<OpenedTransport, OpenError>(const std::string& path)>;
/// Wall-clock time in seconds since 1970, by which the decoders date what has no date of its own
/// (a logcat dump's year is the one its lines lead to from the moment of import).

/// The import recipe for the file at `path`, or none for a file of no known kind. The path is
/// taken now; the opener uses it when called. `now` defaults to the system's clock.
std::optional<ImportSource> importSource(const std::string& path, ArchiveOpener archiveOpener = {}, WallClock now = {});

/// Opens a regular file for reading; why not for a directory or anything that cannot be read.
std::expected<OpenedTransport, OpenError> openFile(const std::string& path);
/// The same for a text file taken for `kind`, which is refused (`notText`) when it is UTF-16 or
/// its first bytes are no text.
std::expected<OpenedTransport, OpenError> openTextFile(const std::string& path, const SourceDescriptor& kind);
/// Why a file of no known kind is not read when its encoding may hide its kind (UTF-16, whatever
/// its name), in a sentence to show; none otherwise.
std::optional<std::string> unknownKindRefusal(const std::string& path);

/// The console descriptor, for windows that start a live capture.
const SourceDescriptor& liveDescriptor();

// The open panels. A log archive is a saved journal folder: the file panels that offer archives
// pick one as a file (a package), the archive panel as a directory.
enum class Panel { standard, automotive, menu };
/// A request for one log file, with the name filters of the panel; the standard and menu panels
/// pick a ".logarchive" folder as one file.
FilePicker::Request openFileRequest(Panel panel);
/// A request for one log archive (a saved journal folder).
FilePicker::Request openArchiveRequest();

// The recently imported files: "lumivane.recentFiles", newest first, at most 10 paths.
inline constexpr const char* recentFilesKey = "lumivane.recentFiles";
inline constexpr size_t recentFilesLimit = 10;
/// The stored paths in stored order; empty when the key holds no list of texts.
std::vector<std::string> recentFiles(const Settings& settings);
/// Puts `path` first, once, keeping at most 10.
void addRecentFile(Settings& settings, const std::string& path);
void clearRecentFiles(Settings& settings);

}  // namespace SourceRegistry

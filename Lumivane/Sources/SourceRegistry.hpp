#pragma once
// How the app imports a log file of one of the kinds FileKind names (how it is opened and
// decoded, its open panels), and the app's list of recently imported files.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/WallClock.hpp"
#include "Support/FilePicker.hpp"
#include "capture/FileStream.hpp"
#include "decoders/RowDecoder.hpp"
#include "rows/SourceDescriptor.hpp"

class Settings;

namespace SourceRegistry {

/// An opened input: `fd` goes to whoever reads it; `process` writes into it for an archive.
using OpenedTransport = FileStream;
/// Why an input was not opened.
using OpenError = FileOpenError;

struct ImportSource {
    SourceDescriptor descriptor;
    /// "saved journal" (a .logarchive), "LumivaneKit export", "DLT capture" or "Android logcat".
    std::string formatName;
    /// A new decoder each call, on any thread.
    RowDecoderFactory makeDecoder;
    /// Opens the input, or says why not.
    std::function<std::expected<OpenedTransport, OpenError>()> open;
};

/// Starts the log tool's `show --archive` child for a path; the default is
/// FileStream::openArchiveFolder.
using ArchiveOpener = std::function<std::expected<OpenedTransport, OpenError>(const std::string& path)>;

/// The import recipe for the file at `path`, or, for a file or folder of no known kind, why it is
/// not read, in sentences to show: its encoding when that may hide its kind (UTF-16, whatever its
/// name), what it is when it is a known other thing (the journal's text, export or JSON, an
/// Android bugreport, JSON named as an export whose records are no export's), else what the app
/// opens. The path is taken now; the opener uses it when called. `now`,
/// the system's clock by default, dates what has no date of its own (a logcat dump's year is the
/// one its lines lead to from the moment of import).
std::expected<ImportSource, std::string> importSource(const std::string& path, ArchiveOpener archiveOpener = {},
                                                      WallClock now = {});

/// The console descriptor, for windows that start a live capture.
const SourceDescriptor& liveDescriptor();

// The open panels. A saved journal is a folder: the file panel picks one as a file (a package),
// the archive panel as a directory.
/// A request for one log file of any kind the app opens, the home screen's and the File menu's
/// alike; a journal folder, whatever its name, is picked as one file.
FilePicker::Request openFileRequest();
/// A request for one journal folder.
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

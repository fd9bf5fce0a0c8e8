#include "Sources/SourceRegistry.hpp"

#include "Support/Settings.hpp"
#include "capture/FileKind.hpp"
#include "capture/FileOpening.hpp"
#include "rows/TimestampParser.hpp"

namespace SourceRegistry {

std::expected<ImportSource, std::string> importSource(const std::string& path, ArchiveOpener archiveOpener,
                                                      WallClock now) {
    OpenedFile file = FileOpening::open(path, FileKind::Reader::app);
    if (!file.kind) {
        // UTF-16 may hide a kind the app reads: that is told first, whatever the name; a known
        // other thing is named, with what makes a file the app opens.
        if (file.refusal &&
            (file.refusal->why == FileRefusal::Why::notText || file.refusal->why == FileRefusal::Why::otherFormat))
            return std::unexpected(file.refusal->text);
        return std::unexpected(FileKind::refusal(path, FileKind::Reader::app));
    }
    const FileKind& kind = *file.kind;
    if (!now) now = &TimestampParser::now;
    // A copy of a logcat or DLT window saved as an export opens as that source's rows.
    const SourceDescriptor& rows = kind.descriptorFor(file.head);
    ImportSource source{rows, std::string(kind.appName), kind.decoders(path, now, rows), {}};
    if (kind.opening == FileKind::Opening::archive) {
        if (!archiveOpener) archiveOpener = &FileStream::openArchiveFolder;
        source.open = [path, archiveOpener] { return archiveOpener(path); };
    } else {
        // What the look opened goes to the reader, or why it cannot be read (text in another
        // encoding among it), when the import starts.
        source.open = FileOpening::opener(std::move(file));
    }
    return source;
}

const SourceDescriptor& liveDescriptor() {
    static const SourceDescriptor descriptor = SourceDescriptor::console();
    return descriptor;
}

namespace {

/// A name filter's words for a kind.
std::string filterName(const FileKind& kind) {
    switch (kind.id) {
    case FileKind::Id::logArchive: return "Journal folders and files";
    case FileKind::Id::lumivaneKitExport: return "Exports of this app";
    case FileKind::Id::dlt: return "DLT captures";
    case FileKind::Id::logcat: return "Android logcat dumps";
    }
    return {};
}

/// A kind's names in the panel's filters: an archive's kind also takes a journal file alone.
std::string panelPatterns(const FileKind& kind) {
    std::string patterns = kind.namePatterns();
    if (kind.opening == FileKind::Opening::archive) patterns += " *.journal *.journal~";
    return patterns;
}

bool isArchiveFolder(const std::string& path) {
    // An archive is told by its name or the journal files it holds, never by its bytes.
    const FileKind* kind = FileKind::forPath(path, FileKind::Reader::app, {});
    return kind && kind->opening == FileKind::Opening::archive;
}

}  // namespace

FilePicker::Request openFileRequest() {
    FilePicker::Request request;
    request.title = "Open " + FileKind::appKindNames();
    // The dialog starts on its first filter, which shows every kind, so no file the title names
    // is hidden until the user picks another filter.
    std::string every;
    for (const FileKind& kind : FileKind::all()) every += (every.empty() ? "" : " ") + panelPatterns(kind);
    request.filters.push_back("All files Lumivane opens (" + every + ")");
    for (const FileKind& kind : FileKind::all())
        request.filters.push_back(filterName(kind) + " (" + panelPatterns(kind) + ")");
    request.filters.push_back("All files (*)");
    for (const FileKind& kind : FileKind::all())
        if (kind.opening == FileKind::Opening::archive)
            for (const std::string_view extension : kind.extensions)
                request.packageSuffixes.push_back("." + std::string(extension));
    request.packageFolder = &isArchiveFolder;
    return request;
}

FilePicker::Request openArchiveRequest() {
    FilePicker::Request request;
    request.title = "Open a journal folder";
    request.directories = true;
    return request;
}

std::vector<std::string> recentFiles(const Settings& settings) { return settings.list(recentFilesKey, {}); }

void addRecentFile(Settings& settings, const std::string& path) {
    std::vector<std::string> list{path};
    for (auto& entry : recentFiles(settings))
        if (entry != path) list.push_back(std::move(entry));
    if (list.size() > recentFilesLimit) list.resize(recentFilesLimit);
    settings.setList(recentFilesKey, list);
}

void clearRecentFiles(Settings& settings) { settings.remove(recentFilesKey); }

}  // namespace SourceRegistry

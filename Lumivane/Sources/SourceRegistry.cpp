#include "Sources/SourceRegistry.hpp"

#include "Support/Settings.hpp"
#include "capture/FileContents.hpp"
#include "capture/FileKind.hpp"
#include "rows/TimestampParser.hpp"

namespace SourceRegistry {

std::optional<std::string> unknownKindRefusal(const std::string& path) {
    return FileContents::notUtf8(path, FileKind::fileName(path));
}

std::optional<ImportSource> importSource(const std::string& path, ArchiveOpener archiveOpener, WallClock now) {
    const FileKind* kind = FileKind::forPath(path, FileKind::Reader::app);
    if (!kind) return std::nullopt;
    if (!now) now = &TimestampParser::now;
    ImportSource source{kind->descriptor(), std::string(kind->appName), kind->decoders(path, now), {}};
    if (kind->opening == FileKind::Opening::archive) {
        if (!archiveOpener) archiveOpener = &FileStream::openArchiveFolder;
        source.open = [path, archiveOpener] { return archiveOpener(path); };
    } else if (kind->text) {
        // The built-in descriptors live as long as the program.
        source.open = [path, descriptor = &kind->descriptor()] { return FileStream::openTextFile(path, *descriptor); };
    } else {
        source.open = [path] { return FileStream::openFile(path); };
    }
    return source;
}

const SourceDescriptor& liveDescriptor() {
    static const SourceDescriptor descriptor = SourceDescriptor::console();
    return descriptor;
}

FilePicker::Request openFileRequest(Panel panel) {
    struct Kind {
        std::string name;
        std::string patterns;
    };
    using Id = FileKind::Id;
    const Kind apple{"Log archives and LumivaneKit exports", FileKind::of(Id::logArchive).namePatterns() + " " +
                                                                 FileKind::of(Id::lumivaneKitExport).namePatterns()};
    const Kind dlt{"DLT captures", FileKind::of(Id::dlt).namePatterns()};
    const Kind logcat{"Android logcat dumps", FileKind::of(Id::logcat).namePatterns()};
    FilePicker::Request request;
    std::vector<Kind> kinds;
    switch (panel) {
    case Panel::standard:
        request.title = "Open a .logarchive or a LumivaneKit export";
        kinds = {apple};
        request.packageSuffixes = {".logarchive"};
        break;
    case Panel::automotive:
        request.title = "Open a .dlt capture or an Android logcat dump";
        kinds = {dlt, logcat};
        break;
    case Panel::menu:
        // Every kind, in both products: the title names them all.
        request.title = "Open a .logarchive, a LumivaneKit export, a .dlt capture or an Android logcat dump";
        kinds = {apple, dlt, logcat};
        request.packageSuffixes = {".logarchive"};
        break;
    }
    // The dialog starts on its first filter: with more than one kind, that one shows them all,
    // so no file the title names is hidden until the user picks another filter.
    if (kinds.size() > 1) {
        std::string every;
        for (const Kind& kind : kinds) every += (every.empty() ? "" : " ") + kind.patterns;
        request.filters.push_back("All files Lumivane opens (" + every + ")");
    }
    for (const Kind& kind : kinds) request.filters.push_back(kind.name + " (" + kind.patterns + ")");
    request.filters.push_back("All files (*)");
    return request;
}

FilePicker::Request openArchiveRequest() {
    FilePicker::Request request;
    request.title = "Open a .logarchive (a saved journal folder)";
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

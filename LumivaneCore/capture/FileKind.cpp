/*
 * Holds the table of file kinds that can be opened and matches a path to one of them. forPath
 * looks for journal files first, then goes by the extension, and for extensions shared with other
 * text it asks the kind's own test of the first bytes. When nothing matches, refusal and
 * loadFileRefusal build their message from the same table, so what is accepted and what is listed
 * agree. The table is built once and never changes, which is why pointers to its entries can be
 * handed out.
 */
#include "capture/FileKind.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Platform/JournalFolder.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Text.hpp"
#include "capture/FileContents.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "decoders/LumivaneKitDecoder.hpp"
#include "rows/SourceDescriptor.hpp"

namespace {

bool listed(const std::vector<std::string_view>& extensions, const std::string& extension) {
    return std::ranges::find(extensions, extension) != extensions.end();
}

/// "a, b, c and d" (`last` " or " for a choice).
std::string joined(const std::vector<std::string>& items, std::string_view last) {
    std::string text;
    // Two items get only the last separator, a single item none, and an empty list gives an empty
    // text.
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? std::string(last) : std::string(", ")) + items[i];
    return text;
}

/// ".lvlog, .ndjson or .json".
std::string dotted(const std::vector<std::string_view>& extensions) {
    std::vector<std::string> names;
    for (const std::string_view extension : extensions) names.push_back("." + std::string(extension));
    return joined(names, " or ");
}

/// ".log/.txt".
std::string slashed(const std::vector<std::string_view>& extensions) {
    std::string text;
    for (const std::string_view extension : extensions) text += (text.empty() ? "." : "/.") + std::string(extension);
    return text;
}

/// The kind as a user on Linux names it: in a few words, and as many of them with how they are told;
/// and as load_file's refusal lists it, by its extensions (empty for a kind load_file does not read).
struct KindWords {
    std::string one;
    std::string many;
    std::string listed;
};

// Extensions are taken from the table entry, so one added in all() shows up in the messages: the
// export kind reads "exports of this app (.lvlog, .ndjson or .json)". A new Id needs a case of its
// own here, or its words are empty.
KindWords wordsFor(const FileKind& kind) {
    switch (kind.id) {
    case FileKind::Id::logArchive:
        return {"a journal folder",
                "journal folders (a folder of .journal files, such as /var/log/journal, or one named " +
                    dotted(kind.extensions) + ")",
                slashed(kind.extensions) + " (a saved journal directory)"};
    case FileKind::Id::lumivaneKitExport:
        return {"an export of this app", "exports of this app (" + dotted(kind.extensions) + ")",
                slashed(kind.extensions) + " (an export of this app, or its Copy as NDJSON saved to a file)"};
    case FileKind::Id::dlt:
        return {"a " + dotted(kind.extensions) + " capture", dotted(kind.extensions) + " captures",
                slashed(kind.extensions) + " (an automotive DLT capture)"};
    case FileKind::Id::logcat:
        return {"an Android logcat dump",
                "Android logcat dumps (" + dotted(kind.extensions) + ", or " + dotted(kind.sniffedExtensions) +
                    " files of logcat lines)",
                slashed(kind.extensions) + " (an Android threadtime dump — a " + slashed(kind.sniffedExtensions) +
                    " file also works when its contents look like logcat)"};
    }
    return {};
}

std::vector<const FileKind*> readBy(FileKind::Reader reader) {
    std::vector<const FileKind*> kinds;
    // Keeps the table's order, which is thus the order in the messages. The app gets each kind,
    // the tool only those it can read.
    for (const FileKind& kind : FileKind::all())
        if (reader == FileKind::Reader::app || kind.readByTool()) kinds.push_back(&kind);
    return kinds;
}

}  // namespace

// A failed look counts as no journal: the error_code overload reports instead of throwing, and a
// failed find gives false. refusal searches again to tell that failure from a folder without
// journal files.
bool FileKind::holdsJournalFiles(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return false;
    // A machine's folder this user may not list is still one: the journal bridge says why it
    // cannot be read.
    const auto found = JournalFolder::find(path);
    return found && (!found->files.empty() || !found->unlisted.empty());
}

std::string FileKind::readKinds(Reader reader) {
    std::vector<std::string> names;
    for (const FileKind* kind : readBy(reader)) names.push_back(wordsFor(*kind).many);
    return std::string(reader == Reader::app ? "It opens " : "load_file reads ") + joined(names, " and ") + ".";
}

std::string FileKind::appKindNames() {
    std::vector<std::string> names;
    for (const FileKind* kind : readBy(Reader::app)) names.push_back(wordsFor(*kind).one);
    return joined(names, " or ");
}

// Meant for a path forPath gave no kind for: the last sentence says on the strength of that that a
// folder holds no journal files, since only a failure of the search is examined here. A path that
// is not a folder gets the list of kinds at once.
std::string FileKind::refusal(const std::string& path, Reader reader) {
    const std::string name = fileName(path);
    const std::string subject = reader == Reader::app ? "Lumivane doesn't recognize " : "Don't know how to read ";
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return subject + name + ". " + readKinds(reader);
    // A folder that cannot be listed may hold a journal: saying it holds none would be a guess.
    if (const auto found = JournalFolder::find(path); !found)
        return std::string(reader == Reader::app ? "Lumivane" : "load_file") + " may not look into the folder " + name +
               " (" + std::system_category().message(found.error()) +
               "), so it can't tell whether the folder holds a journal. Open it as a user who may read it, or give "
               "this user read access to it.";
    return subject + "the folder " + name + ": it holds no .journal files. " + readKinds(reader);
}

std::string FileKind::loadFileRefusal(const std::string& fileName) {
    std::vector<std::string> listed;
    for (const FileKind* kind : readBy(Reader::tool)) listed.push_back(wordsFor(*kind).listed);
    return "Don't know how to read " + fileName + ". Supported: " + joined(listed, ", and ") + ".";
}

const std::vector<FileKind>& FileKind::all() {
    // Built at the first call and kept to the end of the program, so references and pointers to
    // entries stay valid. The order decides which kind forPath tries first. A kind with sniffed
    // extensions needs a test of the first bytes; the others have a null one.
    static const std::vector<FileKind> kinds{
        {Id::logArchive,
         {"logarchive"},
         {},
         nullptr,
         &SourceDescriptor::console,
         [](const std::string&, WallClock, const SourceDescriptor&) -> RowDecoderFactory {
             return [] { return std::make_unique<ConsoleDecoder>(DecoderInput::file); };
         },
         Opening::archive,
         false,
         "saved journal",
         "saved journal"},
        {Id::lumivaneKitExport,
         {"lvlog", "ndjson", "json"},
         {},
         nullptr,
         &SourceDescriptor::console,
         [](const std::string&, WallClock, const SourceDescriptor& rows) -> RowDecoderFactory {
             // Copies the descriptor, since the factory can be called after the reference it came
             // from is gone.
             return [rows] { return std::make_unique<LumivaneKitDecoder>(DecoderInput::file, rows); };
         },
         Opening::regularFile,
         true,
         "LumivaneKit export",
         "LumivaneKit export",
         &LumivaneKitDecoder::rowsOf},
        {Id::dlt,
         {"dlt"},
         {},
         nullptr,
         &SourceDescriptor::dlt,
         [](const std::string& path, WallClock now, const SourceDescriptor&) {
             // The one kind that uses the path: messages without a time may need the file's
             // modification time.
             return FileContents::dltFileDecoder(path, std::move(now));
         },
         Opening::regularFile,
         false,
         "DLT capture",
         "DLT capture"},
        {Id::logcat,
         {"logcat"},
         {"log", "txt"},
         &FileContents::looksLikeLogcat,
         &SourceDescriptor::logcat,
         [](const std::string&, WallClock now, const SourceDescriptor&) -> RowDecoderFactory {
             return [now] { return std::make_unique<LogcatDecoder>(now, DecoderInput::file); };
         },
         Opening::regularFile,
         true,
         "Android logcat",
         "Android logcat dump"},
    };
    return kinds;
}

// Relies on an entry for each Id, as the search result is dereferenced without a look at whether
// one was found.
const FileKind& FileKind::of(Id id) { return *std::ranges::find(all(), id, &FileKind::id); }

const FileKind* FileKind::forPath(const std::string& path, Reader reader, std::string_view head) {
    // Contents go before the name, so a folder of journal files is taken whatever it is called,
    // even without an extension and for either reader.
    if (holdsJournalFiles(path)) return &of(Id::logArchive);
    const std::string kind = extension(path);
    if (kind.empty()) return nullptr;
    if (isJournalFile(path)) return &of(Id::logArchive);
    for (const FileKind& candidate : all()) {
        if (reader == Reader::tool && !candidate.readByTool()) continue;
        if (listed(candidate.extensions, kind)) return &candidate;
        // The extension is checked first, so `sniff` is called only for kinds that have one.
        // "notes.txt" with logcat lines in `head` gives logcat; with other text, or an empty head,
        // the loop runs out and there is no kind.
        if (listed(candidate.sniffedExtensions, kind) && candidate.sniff(head)) return &candidate;
    }
    return nullptr;
}

bool FileKind::isJournalFile(const std::string& path) { return JournalFolder::isJournalFileName(fileName(path)); }

// For logcat this gives "*.logcat *.log *.txt".
std::string FileKind::namePatterns() const {
    std::string patterns;
    for (const auto* group : {&extensions, &sniffedExtensions})
        for (const std::string_view extension : *group)
            patterns += (patterns.empty() ? "*." : " *.") + std::string(extension);
    return patterns;
}

std::string FileKind::fileName(const std::string& path) {
    return std::string(Paths::baseName(path, Paths::TrailingSlash::ignored));
}

std::string FileKind::extension(const std::string& path) {
    const std::string name = fileName(path);
    const auto dot = name.rfind('.');
    // "Trace.DLT" gives "dlt" and "a.tar.gz" gives "gz"; ".logcat" is a hidden file's name and,
    // like a name ending in a dot, gives nothing. Lower case is needed because the table's entries
    // are compared exactly.
    if (dot == std::string::npos || dot == 0) return {};
    return Text::asciiLower(name.substr(dot + 1));
}

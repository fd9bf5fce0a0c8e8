#include "capture/FileKind.hpp"

#include <algorithm>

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

}  // namespace

const std::vector<FileKind>& FileKind::all() {
    static const std::vector<FileKind> kinds{
        {Id::logArchive,
         {"logarchive"},
         {},
         nullptr,
         &SourceDescriptor::console,
         [](const std::string&, WallClock) -> RowDecoderFactory {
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
         [](const std::string&, WallClock) -> RowDecoderFactory {
             return [] { return std::make_unique<LumivaneKitDecoder>(DecoderInput::file); };
         },
         Opening::regularFile,
         true,
         "LumivaneKit export",
         ""},
        {Id::dlt,
         {"dlt"},
         {},
         nullptr,
         &SourceDescriptor::dlt,
         &FileContents::dltFileDecoder,
         Opening::regularFile,
         false,
         "DLT capture",
         "DLT capture"},
        {Id::logcat,
         {"logcat"},
         {"log", "txt"},
         &FileContents::looksLikeLogcat,
         &SourceDescriptor::logcat,
         [](const std::string&, WallClock now) -> RowDecoderFactory {
             return [now] { return std::make_unique<LogcatDecoder>(now, DecoderInput::file); };
         },
         Opening::regularFile,
         true,
         "Android logcat",
         "Android logcat dump"},
    };
    return kinds;
}

const FileKind& FileKind::of(Id id) { return *std::ranges::find(all(), id, &FileKind::id); }

const FileKind* FileKind::forPath(const std::string& path, Reader reader) {
    const std::string kind = extension(path);
    if (kind.empty()) return nullptr;
    if (reader == Reader::tool && isJournalFile(path)) return &of(Id::logArchive);
    for (const FileKind& candidate : all()) {
        if (reader == Reader::tool && !candidate.readByTool()) continue;
        if (listed(candidate.extensions, kind)) return &candidate;
        if (listed(candidate.sniffedExtensions, kind) && candidate.sniff(path)) return &candidate;
    }
    return nullptr;
}

bool FileKind::isJournalFile(const std::string& path) {
    const std::string kind = extension(path);
    return kind == "journal" || kind == "journal~";
}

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
    if (dot == std::string::npos || dot == 0) return {};
    return Text::asciiLower(name.substr(dot + 1));
}

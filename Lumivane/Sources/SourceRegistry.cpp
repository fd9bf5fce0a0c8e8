#include "Sources/SourceRegistry.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Paths.hpp"
#include "Support/Settings.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"
#include "capture/FileContents.hpp"
#include "capture/LogArchiveStream.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "decoders/LumivaneKitDecoder.hpp"
#include "rows/TimestampParser.hpp"
#include "transports/FileTransport.hpp"

namespace SourceRegistry {

namespace {

std::string extensionOf(const std::string& path) {
    const std::string name(Paths::baseName(path, Paths::TrailingSlash::ignored));
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return Text::asciiLower(name.substr(dot + 1));
}

std::expected<OpenedTransport, OpenError> defaultArchiveOpener(const std::string& path) {
    // The log tool reads a missing archive as an empty one; said now, no window claims it.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::unexpected(OpenError{OpenError::Kind::unreadable, std::system_category().message(errno)});
    if (!S_ISDIR(status.st_mode)) return std::unexpected(OpenError{OpenError::Kind::unreadable, "it is not a folder"});
    auto stream = openLogArchive(path);
    if (!stream) return std::unexpected(OpenError{OpenError::Kind::unreadable, std::move(stream.error().text)});
    return OpenedTransport{stream->fd.release(), std::move(stream->process), std::nullopt};
}

}  // namespace

std::expected<OpenedTransport, OpenError> openFile(const std::string& path) {
    auto opened = FileTransport::openRegularFile(path);
    if (!opened) return std::unexpected(OpenError{OpenError::Kind::unreadable, std::move(opened.error().text)});
    return OpenedTransport{opened->fd, nullptr, opened->byteCount};
}

std::expected<OpenedTransport, OpenError> openTextFile(const std::string& path, const SourceDescriptor& kind) {
    const std::string name(Paths::baseName(path, Paths::TrailingSlash::ignored));
    if (auto refused = FileContents::notText(path, name, kind))
        return std::unexpected(OpenError{OpenError::Kind::notText, std::move(*refused)});
    return openFile(path);
}

std::optional<std::string> unknownKindRefusal(const std::string& path) {
    return FileContents::notUtf8(path, std::string(Paths::baseName(path, Paths::TrailingSlash::ignored)));
}

std::optional<ImportSource> importSource(const std::string& path, ArchiveOpener archiveOpener, WallClock now) {
    if (!now) now = &TimestampParser::now;
    const std::string extension = extensionOf(path);
    if (extension == "logarchive") {
        if (!archiveOpener) archiveOpener = defaultArchiveOpener;
        return ImportSource{SourceDescriptor::console(), "saved journal",
                            [] { return std::make_unique<ConsoleDecoder>(DecoderInput::file); },
                            [path, archiveOpener] { return archiveOpener(path); }};
    }
    const auto file = [path] { return openFile(path); };
    // The built-in descriptors live as long as the program.
    const auto text = [path](const SourceDescriptor& kind) {
        return [path, kind = &kind] { return openTextFile(path, *kind); };
    };
    if (extension == "lvlog" || extension == "ndjson" || extension == "json")
        return ImportSource{SourceDescriptor::console(), "LumivaneKit export",
                            [] { return std::make_unique<LumivaneKitDecoder>(DecoderInput::file); },
                            text(SourceDescriptor::console())};
    if (extension == "dlt")
        return ImportSource{SourceDescriptor::dlt(), "DLT capture", FileContents::dltFileDecoder(path, now), file};
    const bool logcat = extension == "logcat" ||
                        ((extension == "log" || extension == "txt") && FileContents::looksLikeLogcat(path));
    if (logcat)
        return ImportSource{SourceDescriptor::logcat(), "Android logcat",
                            [now] { return std::make_unique<LogcatDecoder>(now, DecoderInput::file); },
                            text(SourceDescriptor::logcat())};
    return std::nullopt;
}

const SourceDescriptor& liveDescriptor() {
    static const SourceDescriptor descriptor = SourceDescriptor::console();
    return descriptor;
}

FilePicker::Request openFileRequest(Panel panel) {
    struct Kind {
        const char* name;
        const char* patterns;
    };
    constexpr Kind apple{"Log archives and LumivaneKit exports", "*.logarchive *.lvlog *.ndjson *.json"};
    constexpr Kind dlt{"DLT captures", "*.dlt"};
    constexpr Kind logcat{"Android logcat dumps", "*.logcat *.log *.txt"};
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
        for (const Kind& kind : kinds) every += (every.empty() ? "" : " ") + std::string(kind.patterns);
        request.filters.push_back("All files Lumivane opens (" + every + ")");
    }
    for (const Kind& kind : kinds) request.filters.push_back(std::string(kind.name) + " (" + kind.patterns + ")");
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

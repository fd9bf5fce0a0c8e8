#include "engine/FileRecipe.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Paths.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"
#include "capture/FileContents.hpp"
#include "capture/LogArchiveStream.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "rows/TimestampParser.hpp"
#include "transports/FileTransport.hpp"

namespace {

/// The extension of the last path component, lower-cased; empty when it has none.
std::string extension(const std::string& path) {
    const std::string name = FileRecipe::fileName(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return Text::asciiLower(name.substr(dot + 1));
}

FileRecipe logcatRecipe(const WallClock& now) {
    return {SourceDescriptor::logcat(), "Android logcat dump",
            [now] { return std::make_unique<LogcatDecoder>(now, DecoderInput::file); }, &FileRecipe::openFile,
            true};
}

}  // namespace

std::string FileRecipe::fileName(const std::string& path) {
    return std::string(Paths::baseName(path, Paths::TrailingSlash::ignored));
}

std::optional<FileRecipe> FileRecipe::forPath(const std::string& path) {
    return forPathWithClock(path, &TimestampParser::now);
}

std::optional<FileRecipe> FileRecipe::forPathWithClock(const std::string& path, WallClock now) {
    const std::string kind = extension(path);
    if (kind == "logarchive")
        return FileRecipe{SourceDescriptor::console(), "saved journal",
                          [] { return std::make_unique<ConsoleDecoder>(DecoderInput::file); },
                          &FileRecipe::openArchive};
    if (kind == "dlt")
        return FileRecipe{SourceDescriptor::dlt(), "DLT capture", FileContents::dltFileDecoder(path, now),
                          &FileRecipe::openFile};
    if (kind == "logcat") return logcatRecipe(now);
    if ((kind == "log" || kind == "txt") && FileContents::looksLikeLogcat(path)) return logcatRecipe(now);
    return std::nullopt;
}

std::expected<FileRecipe::Opened, FileRecipe::OpenError> FileRecipe::openArchive(const std::string& path) {
    auto stream = openLogArchive(path);
    if (!stream) return std::unexpected(OpenError{std::move(stream.error().text)});
    return Opened{stream->fd.release(), std::move(stream->process)};
}

std::expected<FileRecipe::Opened, FileRecipe::OpenError> FileRecipe::openFile(const std::string& path) {
    // Only a regular file ends: a device or a pipe (the path may have been swapped since it was
    // looked at) could be read for ever.
    auto opened = FileTransport::openRegularFile(path);
    if (!opened) return std::unexpected(OpenError{std::move(opened.error().text)});
    return Opened{opened->fd, nullptr};
}

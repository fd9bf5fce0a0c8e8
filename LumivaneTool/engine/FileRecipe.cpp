#include "engine/FileRecipe.hpp"

#include "rows/TimestampParser.hpp"

std::optional<FileRecipe> FileRecipe::forPath(const std::string& path) {
    return forPathWithClock(path, &TimestampParser::now);
}

std::optional<FileRecipe> FileRecipe::forPathWithClock(const std::string& path, WallClock now) {
    const FileKind* kind = FileKind::forPath(path, FileKind::Reader::tool);
    if (!kind) return std::nullopt;
    // load_file has looked at the path and the text already, before it changes anything: the
    // opener only reaches the bytes.
    return FileRecipe{kind->descriptor(), std::string(kind->toolName), kind->decoders(path, std::move(now)),
                      kind->opening == FileKind::Opening::archive ? &FileStream::openArchive : &FileStream::openFile,
                      kind->text};
}

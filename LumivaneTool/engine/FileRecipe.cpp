#include "engine/FileRecipe.hpp"

#include "rows/TimestampParser.hpp"

namespace {

/// load_file has looked at the path and the text already, before it changes anything: the
/// opener only reaches the bytes.
FileRecipe recipeOf(const FileKind& kind, const std::string& path, WallClock now,
                    std::function<FileStream::Opened(const std::string& path)> open) {
    return FileRecipe{kind.descriptor(), std::string(kind.toolName), kind.decoders(path, std::move(now)),
                      kind.opening == FileKind::Opening::archive ? &FileStream::openArchive : std::move(open),
                      kind.text};
}

}  // namespace

std::optional<FileRecipe> FileRecipe::forPath(const std::string& path) {
    return forPathWithClock(path, &TimestampParser::now);
}

std::optional<FileRecipe> FileRecipe::forPathWithClock(const std::string& path, WallClock now) {
    const FileKind* kind = FileOpening::open(path, FileKind::Reader::tool).kind;
    if (!kind) return std::nullopt;
    return recipeOf(*kind, path, std::move(now), &FileStream::openFile);
}

std::optional<FileRecipe> FileRecipe::forFile(OpenedFile file, WallClock now) {
    if (!file.kind) return std::nullopt;
    const FileKind& kind = *file.kind;
    const std::string path = file.path;
    return recipeOf(kind, path, std::move(now),
                    [open = FileOpening::opener(std::move(file))](const std::string&) { return open(); });
}

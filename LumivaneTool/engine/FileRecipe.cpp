/*
 * Turns the result of a look at a file into the recipe for reading it. Both ways in, by path or by
 * an OpenedFile, end in recipeOf, which picks the descriptor from the head and then has the
 * decoders made for it.
 */
#include "engine/FileRecipe.hpp"

#include "rows/TimestampParser.hpp"

namespace {

/// load_file has looked at the path and the text already, before it changes anything: the
/// opener only reaches the bytes.
FileRecipe recipeOf(const FileKind& kind, const std::string& path, WallClock now, std::string_view head,
                    std::function<FileStream::Opened(const std::string& path)> open) {
    const SourceDescriptor& rows = kind.descriptorFor(head);
    // An archive kind drops the opener passed in and opens by path instead, even for forFile.
    return FileRecipe{rows,
                      std::string(kind.toolName),
                      kind.decoders(path, std::move(now), rows),
                      kind.opening == FileKind::Opening::archive ? &FileStream::openArchive : std::move(open),
                      kind.text,
                      kind.id};
}

}  // namespace

std::optional<FileRecipe> FileRecipe::forPath(const std::string& path) {
    return forPathWithClock(path, &TimestampParser::now);
}

std::optional<FileRecipe> FileRecipe::forPathWithClock(const std::string& path, WallClock now) {
    const OpenedFile file = FileOpening::open(path, FileKind::Reader::tool);
    if (!file.kind) return std::nullopt;
    return recipeOf(*file.kind, path, std::move(now), file.head, &FileStream::openFile);
}

std::optional<FileRecipe> FileRecipe::forFile(OpenedFile file, WallClock now) {
    if (!file.kind) return std::nullopt;
    const FileKind& kind = *file.kind;
    // Path and head are copied because `file` is moved into the opener within the same call, whose
    // arguments have no fixed order of evaluation.
    const std::string path = file.path;
    const std::string head = file.head;
    return recipeOf(kind, path, std::move(now), head,
                    [open = FileOpening::opener(std::move(file))](const std::string&) { return open(); });
}

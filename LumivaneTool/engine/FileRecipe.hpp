#pragma once
// How load_file reads one kind of file (a FileKind the tool reads): the store's descriptor, the
// decoder, and how the file's byte stream is opened. Suites swap in their own opener or decoder.
#include <functional>
#include <optional>
#include <string>

#include "Platform/WallClock.hpp"
#include "capture/FileKind.hpp"
#include "capture/FileOpening.hpp"
#include "capture/FileStream.hpp"
#include "decoders/RowDecoder.hpp"
#include "rows/SourceDescriptor.hpp"

struct FileRecipe {
    using Opened = FileStream;
    using OpenError = FileOpenError;

    SourceDescriptor descriptor;
    std::string formatName;
    RowDecoderFactory makeDecoder;
    std::function<FileStream::Opened(const std::string& path)> open;
    /// The file is text, which the decoders read as UTF-8: in another encoding it is refused.
    bool text = false;
    /// The kind read; none for a recipe made otherwise (a suite's).
    std::optional<FileKind::Id> kind = std::nullopt;

    /// The recipe for the kind the look at `path` finds (by its extension and, for .log and .txt,
    /// its first bytes); its opener opens the path it is given.
    static std::optional<FileRecipe> forPath(const std::string& path);
    /// The same, its decoders dated by `now` (a logcat dump's year is the one its lines lead to
    /// from the moment of loading).
    static std::optional<FileRecipe> forPathWithClock(const std::string& path, WallClock now);
    /// The recipe for the kind `file` was found to be, dated by `now`: its opener hands over what
    /// the look opened (it is given the path looked at). None for a file of no kind load_file reads.
    static std::optional<FileRecipe> forFile(OpenedFile file, WallClock now);
    static FileStream::Opened openFile(const std::string& path) { return FileStream::openFile(path); }
    /// The last path component, as the answers name the file; an archive folder may end in "/".
    static std::string fileName(const std::string& path) { return FileKind::fileName(path); }
};

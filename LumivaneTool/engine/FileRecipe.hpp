#pragma once
// How load_file reads one kind of file: the store's descriptor, the decoder, and how the file's
// byte stream is opened. The kind comes from the extension and, for .log and .txt, from the
// first bytes.
#include "Platform/WallClock.hpp"
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Process.hpp"
#include "decoders/RowDecoder.hpp"
#include "rows/SourceDescriptor.hpp"

struct FileRecipe {
    /// A file's byte stream: `fd` belongs to the reader; `process` is the program that writes
    /// it, if any.
    struct Opened {
        int fd = -1;
        std::shared_ptr<Process> process;
    };
    /// Why a stream could not be opened, in the system's words.
    struct OpenError {
        std::string text;
        bool operator==(const OpenError&) const = default;
    };
    /// Wall-clock time in seconds since 1970, by which the decoders date what has no date of
    /// its own (a logcat dump's year is the one its lines lead to from the moment of loading).

    SourceDescriptor descriptor;
    std::string formatName;
    RowDecoderFactory makeDecoder;
    std::function<std::expected<Opened, OpenError>(const std::string& path)> open;
    /// The file is text, which the decoders read as UTF-8: in another encoding it is refused.
    bool text = false;

    /// The recipe for the file's extension (and, for .log and .txt, its first bytes).
    static std::optional<FileRecipe> forPath(const std::string& path);
    /// The same, its decoders dated by `now`.
    static std::optional<FileRecipe> forPathWithClock(const std::string& path, WallClock now);
    /// The log tool's NDJSON records of a saved archive, from a child that ends by itself.
    static std::expected<Opened, OpenError> openArchive(const std::string& path);
    static std::expected<Opened, OpenError> openFile(const std::string& path);
    /// The last path component, as the answers name the file; an archive folder may end in "/".
    static std::string fileName(const std::string& path);
};

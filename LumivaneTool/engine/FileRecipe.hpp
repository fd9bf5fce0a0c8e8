#pragma once
// How load_file reads one kind of file: the store's descriptor, the decoder, and how the file's
// byte stream is opened. The kind comes from the extension and, for .log and .txt, from the
// first bytes.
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
    SourceDescriptor descriptor;
    std::string formatName;
    RowDecoderFactory makeDecoder;
    /// Why a stream could not be opened, in the system's words, on failure.
    std::function<std::expected<Opened, std::string>(const std::string& path)> open;

    /// The recipe for the file's extension (and, for .log and .txt, its first bytes).
    static std::optional<FileRecipe> forPath(const std::string& path);
    /// What a file of this stat mode is, when load_file cannot read it to an end: devices,
    /// pipes and sockets; none for regular files and folders.
    static std::optional<std::string> unreadableKind(unsigned mode);
    /// The log tool's NDJSON records of a saved archive, from a child that ends by itself.
    static std::expected<Opened, std::string> openArchive(const std::string& path);
    static std::expected<Opened, std::string> openFile(const std::string& path);
    /// The last path component, as the answers name the file; an archive folder may end in "/".
    static std::string fileName(const std::string& path);
};

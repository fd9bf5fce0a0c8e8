// load_file: one log file read into a fresh store through the same reader and decoders as a
// live source. The kind comes from the extension and, for .log and .txt, from the first bytes.
#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/LogArchiveStream.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/DLTDecoder.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "decoders/RowDecoder.hpp"
#include "Platform/Text.hpp"
#include "rows/TimestampParser.hpp"
#include "Platform/UniqueFd.hpp"
#include "Platform/Paths.hpp"

namespace {

constexpr size_t sniffBytes = 8192;

/// The last path component, as the answers name the file; an archive folder may end in "/".
std::string fileName(const std::string& path) {
    return std::string(Paths::baseName(path, Paths::TrailingSlash::ignored));
}

/// The extension of the last path component, lower-cased; empty when it has none.
std::string extension(const std::string& path) {
    const std::string name = fileName(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return Text::asciiLower(name.substr(dot + 1));
}

/// The path opened read-only without waiting: opening a named pipe would otherwise block the
/// engine's executor until some writer appears. Reads block as usual afterwards.
UniqueFd openWithoutWaiting(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fd.reset();
    }
    return fd;
}

LogCaptureEngine::FileRecipe logcatRecipe() {
    return {SourceDescriptor::logcat(), "Android logcat dump",
            [] { return std::make_unique<LogcatDecoder>(&TimestampParser::now); }, &LogCaptureEngine::openFile};
}

}  // namespace

std::optional<LogCaptureEngine::FileRecipe> LogCaptureEngine::recipe(const std::string& path) {
    const std::string kind = extension(path);
    if (kind == "logarchive")
        return FileRecipe{SourceDescriptor::console(), "saved journal",
                          [] { return std::make_unique<ConsoleDecoder>(); }, &LogCaptureEngine::openArchive};
    if (kind == "dlt")
        return FileRecipe{SourceDescriptor::dlt(), "DLT capture",
                          [] { return std::make_unique<DLTDecoder>(&TimestampParser::now); }, &LogCaptureEngine::openFile};
    if (kind == "logcat") return logcatRecipe();
    if ((kind == "log" || kind == "txt") && looksLikeLogcat(path)) return logcatRecipe();
    return std::nullopt;
}

bool LogCaptureEngine::looksLikeLogcat(const std::string& path) {
    UniqueFd file = openWithoutWaiting(path);
    if (!file) return false;
    std::string bytes(sniffBytes, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            filled = 0;  // a read error counts as no bytes
            break;
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    return LogcatDecoder::looksLikeThreadtime(bytes);
}

std::optional<LogCaptureEngine::FileRecipe::Opened> LogCaptureEngine::openArchive(const std::string& path) {
    auto stream = openLogArchive(path);
    if (!stream) return std::nullopt;
    return FileRecipe::Opened{stream->fd.release(), std::move(stream->process)};
}

std::optional<LogCaptureEngine::FileRecipe::Opened> LogCaptureEngine::openFile(const std::string& path) {
    UniqueFd fd = openWithoutWaiting(path);
    if (!fd) return std::nullopt;
    // Only a regular file ends: a directory fails every read, and a device or a pipe (the path
    // may have been swapped since it was looked at) could be read for ever.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileRecipe::Opened{fd.release(), nullptr};
}

std::optional<std::string> LogCaptureEngine::unreadableKind(unsigned mode) {
    if (S_ISREG(mode) || S_ISDIR(mode)) return std::nullopt;
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

asio::awaitable<CaptureStatus> LogCaptureEngine::loadFile(std::string path, std::shared_ptr<Cancellation> cancel) {
    auto self = shared_from_this();
    lastActivityAt = TimestampParser::now();
    const std::string name = fileName(path);

    // The system reads a path up to its first NUL: that would open another file than the one
    // named, and the kind would be taken from the whole text.
    if (path.find('\0') != std::string::npos)
        co_return status("The path holds a NUL character, which no file name can hold — check the path. Nothing was "
                         "changed.");

    struct stat found {};
    if (::stat(path.c_str(), &found) != 0)
        co_return status("No file at " + path + " — check the path (it must be absolute).");
    // A device or a pipe may never end: it is refused before anything is read from it.
    if (const auto kind = unreadableKind(found.st_mode))
        co_return status(path + " is " + *kind +
                         ", not a log file: load_file reads regular files (and .logarchive folders) only. Nothing was "
                         "changed.");

    auto chosen = recipe(path);
    if (!chosen)
        co_return status("Don't know how to read " + name +
                         ". Supported: .logarchive (a saved journal directory), .dlt (an automotive DLT capture), "
                         "and .logcat (an Android threadtime dump — a .log/.txt file also works when its contents look "
                         "like logcat).");

    // Without a place for the store, nothing read could be kept: the status says why.
    if (storeMissing) co_return status(std::nullopt);

    tearDown();
    resetStore(chosen->descriptor);
    sourceName = "the file " + name;
    filledByFile = true;
    windowStartedAt = TimestampParser::now();

    auto opened = chosen->open(path);
    if (!opened)
        co_return status("Could not open " + path + " (" + chosen->formatName + ") — check permissions.");

    session = std::make_shared<CaptureSession>(dbPath, descriptor);
    session->setMaxBytes(capBytes);
    session->setFileLoad(true);
    // A cancelled load stops its reader, which stores what it has read so far, and ends the
    // archive's log tool, whose output the reader may be waiting for.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    if (cancel)
        cancel->onCancel([stop, writer = opened->process] {
            stop->store(true);
            if (writer) writer->terminate();
        });
    auto done = std::make_shared<Task>(executor_);
    // Why the archive's log tool failed, if it did: its output ends where it gave up.
    auto toolFailure = std::make_shared<std::optional<std::string>>();
    writing->enter();
    session->run(
        opened->fd, chosen->makeDecoder,
        [done, writers = writing, executor = executor_, tool = opened->process, stop, toolFailure] {
            writers->leave();
            // On the reader thread: the wait for the tool's reaping must not hold the engine.
            if (tool) *toolFailure = archiveToolFailure(*tool, stop->load());
            asio::post(executor, [done] { done->finish(); });
        },
        stop);
    co_await done->wait();
    // The archive's log tool is let go: it ends by itself once its output has been read.
    opened->process.reset();

    const CaptureStatus loaded = status(std::nullopt);
    const std::string fields = queryableFieldNames(descriptor);
    // What the reader had to leave out is part of the answer, not only of later statuses.
    const std::string lost = lossesSentence(readerLosses(), "file");
    const bool cancelled = stop->load();
    const std::optional<std::string> failure = *toolFailure;
    // Rows of a file cut short stay, and every later status says whose part they are.
    if ((cancelled || failure) && loaded.retainedRows >= 1)
        partialLoad = PartialLoad{name, chosen->formatName,
                                  cancelled ? "the load was cancelled (its request was cancelled, or stop_capture "
                                              "ended it)"
                                            : "the log tool reading it failed (" + *failure + ")",
                                  loaded.retainedRows, loaded.newestRetained};
    if (cancelled)
        co_return status("Loading " + name + " (" + chosen->formatName + ") was stopped before its end: the " +
                         std::to_string(loaded.retainedRows) +
                         " message(s) read so far stay in the index. Query them with search_logs (fields: " + fields +
                         "), or call load_file again to read the whole file.");
    if (loaded.retainedRows < 1)
        co_return status("Read " + name + " (" + chosen->formatName +
                         ") but decoded 0 messages — it may be empty, truncated, or not really that format." +
                         (failure ? " The log tool reading it failed (" + *failure + ")." : std::string()) + lost);
    if (failure)
        co_return status("Loading " + name + " (" + chosen->formatName + ") failed before its end: the log tool "
                         "reading it failed (" + *failure + "). The " + std::to_string(loaded.retainedRows) +
                         " message(s) read so far stay in the index, and only those. Query them with search_logs "
                         "(fields: " + fields + "), or call load_file again to read the whole file." + lost);
    std::string note = "Loaded " + name + " (" + chosen->formatName + ") — " + std::to_string(loaded.retainedRows) +
                       " message(s). Query them with search_logs (fields: " + fields + ")." + lost;
    if (loaded.purged) note += " " + retentionNote(loaded.purgedRows, loaded.oldestRetained);
    co_return status(std::move(note));
}

// load_file: one log file read into a fresh store through the same reader and decoders as a
// live source, by the file's FileRecipe.
#include <atomic>

#include <sys/stat.h>

#include "capture/LogArchiveStream.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "rows/TimestampParser.hpp"

asio::awaitable<CaptureStatus> LogCaptureEngine::loadFile(std::string path, std::shared_ptr<Cancellation> cancel) {
    auto self = shared_from_this();
    lastActivityAt = TimestampParser::now();
    const std::string name = FileRecipe::fileName(path);

    // The system reads a path up to its first NUL: that would open another file than the one
    // named, and the kind would be taken from the whole text.
    if (path.find('\0') != std::string::npos)
        co_return status("The path holds a NUL character, which no file name can hold — check the path. Nothing was "
                         "changed.");

    struct stat found {};
    if (::stat(path.c_str(), &found) != 0)
        co_return status("No file at " + path + " — check the path (it must be absolute).");
    // A device or a pipe may never end: it is refused before anything is read from it.
    if (const auto kind = FileRecipe::unreadableKind(found.st_mode))
        co_return status(path + " is " + *kind +
                         ", not a log file: load_file reads regular files (and .logarchive folders) only. Nothing was "
                         "changed.");

    auto chosen = FileRecipe::forPath(path);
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
    const std::string lost = CaptureNotes::lossesSentence(readerLosses(), "file");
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
    if (loaded.purged) note += " " + CaptureNotes::retention(loaded.purgedRows, loaded.oldestRetained);
    co_return status(std::move(note));
}

// load_file: one log file read into a fresh store through the same reader and decoders as a
// live source, by the file's FileRecipe.
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "capture/FileContents.hpp"
#include "capture/FileKind.hpp"
#include "capture/FileOpening.hpp"
#include "diagnostics/AppLog.hpp"
#include "capture/Source.hpp"
#include "engine/FileChangeNotes.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "Platform/JournalLoss.hpp"
#include "rows/TimestampParser.hpp"
#include "Platform/UnixTime.hpp"

namespace {

/// What load_file finds at a path before it changes anything: why it is refused, or how it is
/// read and its size.
struct Look {
    std::optional<std::string> refusal;
    std::optional<FileRecipe> recipe;
    uint64_t byteCount = 0;
};

/// Looks at the file (its kind, its first bytes), which may block: off the main actor.
Look lookAt(const std::string& path, const std::string& name,
            const std::function<std::optional<FileRecipe>(const std::string&)>& recipeFor) {
    OpenedFile file = FileOpening::open(path, FileKind::Reader::tool);
    const std::optional<FileRefusal> refusal = file.refusal;
    if (refusal) {
        switch (refusal->why) {
        case FileRefusal::Why::notFound: return {"No file at " + path + " — check the path (it must be absolute).", {}};
        case FileRefusal::Why::cannotLook:
            return {"Could not look at " + path + " (" + refusal->text +
                        ") — check the path and the permissions of its folders. Nothing was changed.",
                    {}};
        // A device, a pipe or a kernel file may never end: nothing was read from it.
        case FileRefusal::Why::endless:
            return {path + " is " + refusal->text +
                        ", not a log file: load_file reads regular files (and .logarchive folders) only. Nothing was "
                        "changed.",
                    {}};
        // A known other thing is named, with what makes a file load_file reads.
        case FileRefusal::Why::otherFormat: return {refusal->text + " Nothing was changed.", {}};
        case FileRefusal::Why::cannotOpen:  // said with the kind once it is opened
        case FileRefusal::Why::notText: break;
        }
    }
    const uint64_t byteCount = file.byteCount;
    auto chosen = recipeFor ? recipeFor(path) : FileRecipe::forFile(std::move(file), &TimestampParser::now);
    // Text in another encoding, or bytes that are no text, would be stored as rows of replacement
    // characters; UTF-16 is told whatever the name, as its encoding may hide what it holds.
    const bool notText = refusal && refusal->why == FileRefusal::Why::notText;
    if (!chosen) return {notText ? refusal->text + " Nothing was changed." : FileKind::loadFileRefusal(name), {}};
    if (chosen->text && notText) return {refusal->text + " Nothing was changed.", {}};
    return {std::nullopt, std::move(chosen), byteCount};
}

/// `work`'s result, made on a thread of its own while the caller waits on `executor`. A thread
/// that ends hands its allocator arena (64 MB of address space) to the next one, the reader; a
/// thread of the utility pool would keep one more for good, and a tool under an address-space
/// limit runs short of them.
template <class T>
asio::awaitable<T> offMain(asio::any_io_executor executor, std::function<T()> work) {
    auto result = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<EngineTask>(executor);
    std::thread worker;
    try {
        worker = std::thread([executor, work, result, done] {
            // Memory that cannot be had is the caller's to answer, on its own thread.
            std::exception_ptr failure;
            std::optional<T> made;
            try {
                made = work();
            } catch (const std::bad_alloc&) {
                failure = std::current_exception();
            }
            asio::post(executor, [result, done, made = std::move(made), failure]() mutable {
                *result = std::move(made);
                if (failure) result->reset();
                done->finish();
            });
        });
    } catch (const std::system_error&) {
        co_return work();  // no thread to be had: here, as before
    }
    co_await done->wait();
    worker.join();  // it has posted its result: it is ending
    if (!*result) throw std::bad_alloc();
    co_return std::move(**result);
}

/// A refused load's answer from the store: its figures are of the log the index still holds
/// (`file` names it when a load filled it; else its status names it where it can), never those of
/// `refused`, what was asked for.
CaptureStatus refusedLoad(CaptureStatus status, const std::optional<std::string>& file, const std::string& refused) {
    if (file) status.source = file;
    const std::string figures = "The figures of this answer (retainedRows and the retained times) are of the log the "
                                "index still holds" +
                                (status.source ? " (" + *status.source + ")" : std::string()) + ", not of " + refused +
                                ".";
    status.note = status.note ? *status.note + " " + figures : figures;
    return status;
}

/// What every later answer says of a logcat file (almost) none of whose lines is a threadtime
/// line, that `store` holds as `rows` rows; and, when none is, why a time window finds none of
/// them and what the load's answer adds to what it has said of the file.
struct KeptAsText {
    std::string note;
    std::optional<std::string> windowNote;
    std::optional<std::string> dated;
};
std::optional<KeptAsText> keptAsText(EventStore& store, const std::string& name, int64_t rows, uint64_t plainLines) {
    if (rows < 1 || plainLines == 0) return std::nullopt;
    // A threadtime line's row has a tag: one is enough to tell.
    const auto parsed = store.reader().countHolding(SourceDescriptor::logcat().field("tag")->column, 1);
    if (!parsed) return std::nullopt;
    if (*parsed > 0) return KeptAsText{CaptureNotes::logcatPlainLines(plainLines), std::nullopt, std::nullopt};
    const auto times = store.reader().retainedTimes();
    std::string at = "n/a";
    if (times && *times) {
        const auto text = [](int64_t micros) { return isoTimestamp(UnixTime::seconds(UnixTime::fromMicros(micros))); };
        at = text((*times)->oldest);
        if ((*times)->newest != (*times)->oldest) at += " to " + text((*times)->newest);
    }
    std::string dated = CaptureNotes::datedAtLoad(at);
    return KeptAsText{CaptureNotes::keptAsText(name, rows) + " " + dated, CaptureNotes::windowOnLoadTime(name, at),
                      std::move(dated)};
}

/// The time of the row stored last, as a timestamp text; none for an empty or unreadable store.
std::optional<std::string> lastRowTime(EventStore& store) {
    const auto last = store.reader().maxSeq();
    if (!last || *last < 1) return std::nullopt;
    const int64_t seqs[] = {*last};
    const auto rows = store.reader().fetch(seqs);
    if (!rows || rows->empty()) return std::nullopt;
    return isoTimestamp(rows->front().row.timestamp);
}

}  // namespace

std::optional<std::string> LogCaptureEngine::ownStoreFile(const std::string& path) const {
    // Told by a stat: a descriptor of the store's files opened and closed beside SQLite would take
    // the running capture's locks on them with it.
    const auto file = StoreFile::identify(path);
    if (!file) return std::nullopt;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (StoreFile::identify(store_.path() + suffix) == file)
            return path + " is this tool's own log store" + (*suffix ? std::string(" (its ") + suffix + " file)" : "") +
                   ", which load_file does not read; search_logs reads it. Nothing was changed.";
    }
    return std::nullopt;
}

CaptureStatus LogCaptureEngine::storeNotEmptied(const std::string& file, const std::string& why, Reset reset) {
    // Figures of a store that was not emptied would pass for the file's: the answer is a failure.
    const std::string running = capturing() ? ": " + sourceName + " is still being captured." : ".";
    const std::string loaded = "Nothing of " + file + " was loaded";
    CaptureStatus s = status(reset == Reset::notYet           ? "Nothing was changed" + running
                             : reset == Reset::stoppedASource ? loaded + ", and the source that ran was stopped."
                                                              : loaded + ".");
    s.storeFailure = CaptureNotes::storeNotEmptied(store_.path(), why);
    return s;
}

CaptureStatus LogCaptureEngine::noRowStored(const std::function<CaptureStatus(std::optional<std::string>)>& answer,
                                            const std::string& file, const CaptureSession::Losses& losses,
                                            const std::string& lost) {
    // The file decoded; the store took none of it: a failure, not an empty file.
    CaptureStatus s = answer("Read " + file + " — " + std::to_string(losses.unwrittenRows) +
                             " message(s), none of which the log store took." + lost);
    s.storeFailure = "The log store could not be written (" + losses.lastWriteFailure.value_or("write failed") +
                     "), so no row of " + file + " was kept.";
    return s;
}

std::string LogCaptureEngine::replacedLog() {
    const auto store = EventStore::open(store_.path(), false, store_.descriptor()).value_or(nullptr);
    if (!store) return {};
    const auto held = store->snapshot([&]() -> StoreRead<int64_t> {
        const auto lowest = store->reader().minSeq();
        const auto highest = store->reader().maxSeq();
        if (!lowest || !highest) return std::unexpected(!lowest ? lowest.error() : highest.error());
        return *lowest >= 1 ? *highest - *lowest + 1 : 0;
    });
    if (!held || *held < 1) return {};
    const bool named = store_.filledBy() == EngineStore::Filler::file ||
                       store_.descriptor().id == SourceDescriptor::console().id;
    return CaptureNotes::replacedLog(*held, named ? sourceName : "the " + store_.descriptor().displayName + " capture");
}

std::optional<std::string> LogCaptureEngine::unmadeForLoad() {
    // A make that failed part way keeps rows if the table of rows is there; without it, or
    // without a file that opens, nothing the reader read could be kept.
    const bool unmade = store_.unmade();
    const StoreError* failed = store_.failure();
    if (!failed || (!unmade && EventStore::open(store_.path(), false, store_.descriptor()))) return std::nullopt;
    return "it could not be made: " + failed->text;
}

asio::awaitable<CaptureStatus> LogCaptureEngine::loadFile(std::string path, std::shared_ptr<Cancellation> cancel) {
    // A load that cannot get the memory it needs is refused; the tool goes on serving.
    std::optional<CaptureStatus> loaded;
    try {
        loaded = co_await loadWholeFile(path, std::move(cancel));
    } catch (const std::bad_alloc&) {
        AppLog::lifecycle().error("load_file: out of memory loading " + path);
    }
    if (loaded) co_return std::move(*loaded);
    co_return status("Loading " + FileRecipe::fileName(path) +
                     " failed: the tool could not get the memory it needed. Let it have more (close other programs, "
                     "or raise its memory limit), then load the file again.");
}

asio::awaitable<CaptureStatus> LogCaptureEngine::loadWholeFile(std::string path, std::shared_ptr<Cancellation> cancel) {
    auto self = shared_from_this();
    lastActivityAt = TimestampParser::now();
    const std::string name = FileRecipe::fileName(path);

    // What the index holds stays, and the refusal's figures say whose they are (a store-less
    // answer has none to tell).
    const auto refused = [&](std::string note, const std::string& asked) {
        CaptureStatus answer = status(std::move(note));
        if (!store_.ready()) return answer;
        std::optional<std::string> file;
        if (store_.filledBy() == EngineStore::Filler::file) file = sourceName;
        return refusedLoad(std::move(answer), file, asked);
    };

    // The system reads a path up to its first NUL: that would open another file than the one
    // named, and the kind would be taken from the whole text.
    if (path.find('\0') != std::string::npos)
        co_return refused("The path holds a NUL character, which no file name can hold — check the path. Nothing was "
                          "changed.",
                          "that path");

    if (auto own = ownStoreFile(path)) co_return refused(std::move(*own), name);

    // Everything that touches the file runs off the main actor: a file on a mount that stalls
    // holds this load only, never the calls that answer meanwhile.
    std::function<Look()> looking = [path, name, recipeFor = options_.recipeFor] {
        return lookAt(path, name, recipeFor);
    };
    Look look = co_await offMain(executor_, std::move(looking));
    if (look.refusal) co_return refused(std::move(*look.refusal), name);
    auto chosen = std::move(look.recipe);

    // Without a place for the store, nothing read could be kept: the status says why.
    if (store_.missing()) co_return status(std::nullopt);

    // Opened before the store is touched: a file that cannot be opened changes nothing.
    using Opening = std::expected<FileRecipe::Opened, FileRecipe::OpenError>;
    std::function<Opening()> opening = [open = chosen->open, path] { return open(path); };
    auto opened = co_await offMain(executor_, std::move(opening));
    if (!opened)
        co_return refused("Could not open " + path + " (" + chosen->formatName + ") — " + opened.error().text +
                              ". Nothing was changed.",
                          name);
    std::optional<Source> file(std::in_place, SourceKind::File(std::move(*opened)));
    // A store gone meanwhile (a delete_store while the file opened) has nowhere to keep the rows.
    if (store_.missing()) co_return status(std::nullopt);
    if (const auto why = store_.whyNotReplaceable()) co_return storeNotEmptied(name, *why, Reset::notYet);

    const Reset afterReset = CaptureState::source(state_) ? Reset::stoppedASource : Reset::done;
    const std::string replaced = replacedLog();
    tearDown();
    if (const auto why = resetStore(chosen->descriptor)) co_return storeNotEmptied(name, *why, afterReset);
    if (const auto why = unmadeForLoad()) co_return storeNotEmptied(name, *why, afterReset);
    sourceName = "the file " + name;
    // Until the reader ends, answers from this store say that it still grows.
    store_.apply(EngineStore::Filled{EngineStore::Filler::file, name + " (" + chosen->formatName + ")"});
    windowStartedAt = TimestampParser::now();

    session = newSession();
    const auto ours = session;
    session->setFileLoad(true);
    // The answer comes once every row is indexed, so a large file's entries are made beside the
    // store, four parts at once; a small one's cost little either way.
    session->setFullTextAsideFrom(CaptureSession::fullTextAsideFileBytes);
    // A cancelled load stops its reader, which stores what it has read so far, and ends the
    // archive's log tool, whose output the reader may be waiting for.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<Task>(executor_);
    // A read that stalls (a file on a hung mount) does not see the stop until it returns: the
    // cancelled load answers after a while without its reader, which ends on its own later.
    auto giveUp = std::make_shared<asio::steady_timer>(executor_);
    if (cancel)
        cancel->onCancel([stop, writer = file->file()->writer(), executor = executor_, giveUp, done,
                          patience = options_.timing.stalledReadPatience] {
            stop->store(true);
            if (writer) writer->terminate();
            asio::post(executor, [giveUp, done, patience] {
                giveUp->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(patience)));
                giveUp->async_wait([done](const asio::error_code& error) {
                    if (!error) done->finish();
                });
            });
        });
    // How the reader ended, and why the archive's log tool failed, if it did (its output ends
    // where it gave up): set on the main actor when the reader's end comes, none before.
    auto ended = std::make_shared<std::optional<CaptureSession::End>>();
    auto toolFailure = std::make_shared<std::optional<std::string>>();
    // Journal files that went away while the log tool read them, as it says so.
    auto filesGone = std::make_shared<std::optional<std::string>>();
    writing->enter();
    session->run(
        file->file()->takeFd().release(), chosen->makeDecoder,
        [done, writers = writing, executor = executor_, tool = file->file()->writer(),
         errors = file->file()->writerErrors(), stop, ended, toolFailure, filesGone](const CaptureSession::End& end) {
            writers->leave();
            // On the reader thread: the wait for the tool's reaping must not hold the engine.
            std::optional<std::string> failure = SourceKind::File::writerFailure(tool, stop->load());
            std::optional<std::string> gone;
            if (!stop->load()) gone = SourceKind::File::writerSaid(tool, errors);
            if (gone && !JournalLoss::isSentence(*gone)) gone.reset();
            asio::post(executor, [done, ended, toolFailure, filesGone, end, failure = std::move(failure),
                                  gone = std::move(gone)] {
                *ended = end;
                *toolFailure = failure;
                *filesGone = gone;
                done->finish();
            });
        },
        stop);
    co_await done->wait();
    giveUp->cancel();
    if (session == ours) store_.apply(EngineStore::Loaded{});
    const CaptureSession::End end = ended->value_or(CaptureSession::End{});
    // The archive's log tool is let go: it ends by itself once its output has been read.
    file.reset();

    // One connection answers for the stored file: its statuses and the look at its contents.
    const auto store = EventStore::open(store_.path(), false, store_.descriptor()).value_or(nullptr);
    const auto answer = [&](std::optional<std::string> note) {
        return store ? storeStatus(*store, std::move(note)) : status(std::move(note));
    };
    const CaptureStatus loaded = answer(std::nullopt);
    const std::string fields = queryableFieldNames(store_.descriptor());
    const CaptureSession::Losses losses = readerLosses();
    // What the reader had to leave out is part of the answer, not only of later statuses.
    const std::string lost = CaptureNotes::lossesSentence(losses, "file");
    // A stop that came once the reader had read the whole file (during its last commit and the
    // indexes) cut nothing off.
    const bool cancelled = stop->load() && !end.reachedEnd;
    // Why the file was cut short by something other than a cancel, as a clause.
    std::optional<std::string> failure;
    if (end.readFailure) failure = "reading the file failed (" + *end.readFailure + ")";
    else if (*toolFailure) failure = "the log tool reading it failed (" + **toolFailure + ")";
    // Rows of a file cut short stay, and every later status says whose part they are, and where
    // the file was cut: at the time of the last row read, which need not be the newest.
    if ((cancelled || failure) && !*filesGone && loaded.retainedRows >= 1)
        store_.apply(EngineStore::Cut{PartialLoad{name, chosen->formatName,
                                                  cancelled ? "the load was cancelled (its request was cancelled, or "
                                                              "stop_capture ended it)"
                                                            : *failure,
                                                  loaded.retainedRows, store ? lastRowTime(*store) : std::nullopt}});
    std::string indexes = end.indexFailure ? " " + CaptureNotes::unindexed(*end.indexFailure, end.indexFailureKind)
                                           : std::string();
    if (end.wordsFailure) indexes += " " + CaptureNotes::wordsUnindexed(*end.wordsFailure, end.wordsFailureKind);
    if (cancelled)
        co_return answer("Loading " + name + " (" + chosen->formatName + ") was stopped before its end: the " +
                         std::to_string(loaded.retainedRows) +
                         " message(s) read so far stay in the index. Query them with search_logs (fields: " + fields +
                         "), or call load_file again to read the whole file." + indexes);
    // The log tool read only part of a journal whose files went away meanwhile: its failure, if
    // it failed, was theirs.
    if (*filesGone && loaded.retainedRows >= 1) {
        const std::string named = name + " (" + chosen->formatName + ")";
        store_.apply(EngineStore::Changed{FileChangeNotes::journalPartHeld(
            named, **filesGone, loaded.retainedRows, store ? lastRowTime(*store) : std::nullopt)});
        co_return answer(FileChangeNotes::journalPartLoaded(named, **filesGone, loaded.retainedRows, fields) + lost +
                         indexes);
    }
    // A file of another kind than its name says is told as such.
    std::optional<std::string> foreign;
    if (store) foreign = FileContents::notOfItsKind(*store, name, loaded.retainedRows, losses, look.byteCount);
    // A journal file the bridge could not open (journalctl --file reads what it reads).
    if (!foreign && loaded.retainedRows < 1 && *toolFailure && FileKind::isJournalFile(path))
        foreign = name +
                  " could not be read as a journal file: it is damaged, no journal file, or written by a newer "
                  "systemd than this machine's. `journalctl --file " +
                  path + " --verify` tells which; load_file reads a journal file that `journalctl --file` reads.";
    if (loaded.retainedRows < 1 && !foreign && losses.unwrittenRows > 0)
        co_return noRowStored(answer, name + " (" + chosen->formatName + ")", losses, lost + replaced);
    // Lines that held something and gave no row are told with why: the guess is for a file that
    // held none.
    if (loaded.retainedRows < 1)
        co_return answer(
            "Read " + name + " (" + chosen->formatName + ") but decoded 0 messages — " +
            foreign.value_or(losses.unread.total() > 0 ? "none of its lines is a record it reads."
                                                       : "it may be empty, truncated, or not really that format.") +
            (failure ? " " + CaptureNotes::sentence(*failure) + "." : std::string()) +
            (*filesGone ? " " + **filesGone : std::string()) +
            (end.fileCut ? " " + FileChangeNotes::cut(name, *end.fileCut) : std::string()) + lost + replaced);
    if (failure)
        co_return answer("Loading " + name + " (" + chosen->formatName + ") failed before its end: " + *failure +
                         ". The " + std::to_string(loaded.retainedRows) +
                         " message(s) read so far stay in the index, and only those. Query them with search_logs "
                         "(fields: " +
                         fields + "), or call load_file again to read the whole file." + lost + indexes);
    // A logcat dump's lines carry neither year nor zone: the answer says which it read them in.
    // Lines of another layout are kept as plain text: said here and in every status while they stay.
    std::string timesRead;
    std::optional<std::string> plainLines;
    const bool threadtime = chosen->kind ? *chosen->kind == FileKind::Id::logcat
                                         : store_.descriptor().id == SourceDescriptor::logcat().id;
    if (store && threadtime && losses.plainLines < static_cast<uint64_t>(loaded.retainedRows)) {
        if (const auto times = store->reader().retainedTimes(); times && *times)
            timesRead = " " + CaptureNotes::logcatTimes(UnixTime::seconds(UnixTime::fromMicros((*times)->oldest)),
                                                        UnixTime::seconds(UnixTime::fromMicros((*times)->newest)),
                                                        false);
        // A file almost without threadtime lines has said so already.
        if (!foreign && losses.plainLines > 0) {
            plainLines = CaptureNotes::logcatPlainLines(losses.plainLines);
            store_.apply(EngineStore::ReadAs{*plainLines});
        }
    }
    // A file (almost) without threadtime lines has said so; every later answer says it too.
    std::optional<std::string> datedAtLoad;
    if (store && foreign && store_.descriptor().id == SourceDescriptor::logcat().id)
        if (auto kept = keptAsText(*store, name, loaded.retainedRows, losses.plainLines)) {
            datedAtLoad = std::move(kept->dated);
            store_.apply(EngineStore::ReadAs{std::move(kept->note), std::move(kept->windowNote)});
        }
    std::string note = (foreign ? "Read " + name + " (" + chosen->formatName + "), but " + *foreign + " " +
                                      std::to_string(loaded.retainedRows) + " message(s) are stored."
                                : "Loaded " + name + " (" + chosen->formatName + ") — " +
                                      std::to_string(loaded.retainedRows) + " message(s).") +
                       " Query them with search_logs (fields: " + fields + ")." + lost;
    // A file cut short while it was read keeps every row read; the answer and every status say so.
    if (end.fileCut) {
        const std::string named = name + " (" + chosen->formatName + ")";
        store_.apply(EngineStore::Changed{FileChangeNotes::cutHeld(named, *end.fileCut, loaded.retainedRows)});
        note = FileChangeNotes::cutLoaded(named, *end.fileCut, loaded.retainedRows) +
               " Query them with search_logs (fields: " + fields + ")." + lost;
    }
    note += indexes;
    note += timesRead;
    if (datedAtLoad) note += " " + *datedAtLoad;
    if (plainLines) note += " " + *plainLines;
    if (loaded.purged) note += " " + CaptureNotes::retention(loaded.purgedRows, loaded.oldestRetained);
    co_return answer(std::move(note));
}

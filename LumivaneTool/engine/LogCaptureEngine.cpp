#include "engine/LogCaptureEngine.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/IntegerText.hpp"
#include "Platform/UnixTime.hpp"
#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "Platform/Directories.hpp"
#include "Platform/ExternalTools.hpp"
#include "engine/LiveDeviceEnumerator.hpp"
#include "Platform/MainActor.hpp"
#include "devices/GoIOS.hpp"
#include "devices/SimulatorLog.hpp"
#include "Platform/Text.hpp"
#include "rows/TimestampParser.hpp"
#include "Platform/UniqueFd.hpp"
#include "capture/ChildEnd.hpp"
#include "capture/LiveRead.hpp"
#include "engine/CaptureLimits.hpp"
#include "engine/CaptureNotes.hpp"
#include "engine/ToolStoreFiles.hpp"

namespace {

using namespace std::chrono_literals;

std::optional<std::string> levelText(const std::optional<CaptureLevel>& level) {
    if (!level) return std::nullopt;
    return std::string(CaptureLevels::rawValue(*level));
}

}  // namespace

// MARK: - Construction and the store file

LogCaptureEngine::LogCaptureEngine(std::string dbPath, std::optional<std::string> relayBinary, Options options,
                                   asio::any_io_executor executor)
    : relayBinary(std::move(relayBinary)),
      options_(std::move(options)),
      store_(dbPath, options_.startingCapBytes,
             dbPath.empty() ? ToolStoreFiles::storeDirectoryProblem() : std::nullopt),
      executor_(std::move(executor)) {}

LogCaptureEngine::~LogCaptureEngine() {
    if (idleTimer) idleTimer->cancel();
}

asio::any_io_executor LogCaptureEngine::defaultExecutor() { return MainActor::executor(); }

std::shared_ptr<LogCaptureEngine> LogCaptureEngine::make(std::string dbPath, std::optional<std::string> relayBinary,
                                                         double idleMinutes, Options options,
                                                         asio::any_io_executor executor) {
    std::shared_ptr<LogCaptureEngine> engine(
        new LogCaptureEngine(std::move(dbPath), std::move(relayBinary), std::move(options), std::move(executor)));
    engine->idleSeconds = idleSecondsFromEnvironment(idleMinutes);
    engine->store_.setBufferLimit(bufferLimitFromEnvironment());
    CaptureChildren::sweepOrphans();
    if (const std::string directory = ToolStoreFiles::storeDirectory(); !directory.empty())
        removeStaleStores(directory);
    // A file left by an earlier process with the same id goes.
    if (!engine->store_.missing()) (void)engine->store_.remake();
    return engine;
}

double LogCaptureEngine::idleSecondsFromEnvironment(double idleMinutes) {
    return CaptureLimits::idleSecondsFromEnvironment(idleMinutes);
}
int64_t LogCaptureEngine::bufferLimitFromEnvironment() { return CaptureLimits::bufferLimitFromEnvironment(); }
int64_t LogCaptureEngine::capBytesFor(std::optional<int64_t> maxSizeMB) {
    return CaptureLimits::capBytesFor(maxSizeMB);
}

std::string LogCaptureEngine::storePath() { return ToolStoreFiles::storePath(); }
void LogCaptureEngine::removeStaleStores(const std::string& directory) { ToolStoreFiles::removeStaleStores(directory); }
void LogCaptureEngine::removeStoreFiles(const std::string& path) { EventStore::removeFiles(path); }
StoreRead<void> LogCaptureEngine::openStore(const std::string& path, const SourceDescriptor& descriptor) {
    return ToolStoreFiles::openStore(path, descriptor);
}
int64_t LogCaptureEngine::storeFileSize(const std::string& path) { return ToolStoreFiles::storeFileSize(path); }

bool LogCaptureEngine::holdsThisComputer() const {
    return store_.descriptor().id == SourceDescriptor::console().id && sourceID == "local" &&
           store_.filledBy() == EngineStore::Filler::child;
}

ChildEnd::Store LogCaptureEngine::childStore() const { return {store_.path(), store_.descriptor(), "highest row"}; }

StoreRead<int64_t> LogCaptureEngine::highestRow() const { return ChildEnd::highestRow(childStore()); }

std::optional<std::string> LogCaptureEngine::resetStore(const SourceDescriptor& newDescriptor) {
    sourceID = "local";
    sourceName = "this computer";
    discardDrains();
    waitForWriters();
    auto failed = store_.reset(newDescriptor);
    session.reset();
    return failed;
}

// MARK: - Stop, delete, clear, idle

CaptureStatus LogCaptureEngine::stop(std::optional<std::string> reason) {
    lastActivityAt = TimestampParser::now();
    if (CaptureState::tearDown(state_))
        state_ = CaptureState::Stopped{reason ? std::move(*reason) : std::string("stopped by request")};
    return status(std::nullopt);
}

asio::awaitable<CaptureStatus> LogCaptureEngine::stopCapture(std::optional<std::string> reason) {
    auto self = shared_from_this();
    // One deadline for everything the answer waits for, so that a child or a drop-report
    // helper that does not end cannot hold the answer.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(options_.timing.stopPatience));
    const auto left = [&] {
        return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    };
    stop(std::move(reason));
    // Each wait ends at its event (the last child reaped, a drain retired, a report come), so the
    // answer comes as soon as the stopped children are gone.
    co_await CaptureChildren::waitUntilNoneRuns(left());
    while (!drains.empty() && std::chrono::steady_clock::now() < deadline) co_await settled_.until(deadline);
    // Reports still running go on; they add to the status when they come.
    const auto running = [&] {
        return std::any_of(reports.begin(), reports.end(), [](const auto& report) { return !report->done(); });
    };
    while (running() && std::chrono::steady_clock::now() < deadline) co_await settled_.until(deadline);
    std::erase_if(reports, [](const auto& report) { return report->done(); });
    co_return status(std::nullopt);
}

std::string LogCaptureEngine::releaseStore(std::optional<std::string> why) {
    tearDown();
    discardDrains();
    waitForWriters();
    session.reset();
    std::string answer = store_.release();
    // The hold on the deleted file goes, and with it the file's disk.
    ToolStoreFiles::keepOwnFiles();
    windowStartedAt.reset();
    state_ = CaptureState::Stopped{std::move(why)};
    return answer;
}

CaptureStatus LogCaptureEngine::deleteStore() {
    lastActivityAt = TimestampParser::now();
    // The store is gone on purpose: the note says so, and why it no longer opens.
    return storeLessStatus(releaseStore("store deleted by request"));
}

CaptureStatus LogCaptureEngine::clearLogs() {
    lastActivityAt = TimestampParser::now();
    // A store that cannot be emptied in place is made anew, and the running capture's reader goes
    // on into the new file; the answer says why when it still cannot be.
    if (const auto kept = store_.clear(
            logReplaced(), std::chrono::milliseconds(std::lround(options_.timing.storeLockPatience * 1000))))
        // Nothing was cleared: the rows, their window and the counts of what was lost stay.
        return status(CaptureNotes::notCleared(*kept));
    store_.apply(EngineStore::Cleared{});
    if (capturing()) windowStartedAt = TimestampParser::now();
    else windowStartedAt.reset();
    drains.restartCounts();
    if (session) lossBaseline_ = {session, session->losses()};
    return status(std::nullopt);
}

bool LogCaptureEngine::logReplaced() const { return session && session->logReplaced(); }

void LogCaptureEngine::armIdleTimer() {
    if (idleTimer || !std::isfinite(idleSeconds)) return;
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::clamp(idleSeconds, 1.0, 60.0)));
    idleTimer = std::make_shared<asio::steady_timer>(executor_);
    scheduleIdleTick(weak_from_this(), idleTimer, interval, std::chrono::steady_clock::now() + interval);
}

void LogCaptureEngine::scheduleIdleTick(std::weak_ptr<LogCaptureEngine> weak, std::shared_ptr<asio::steady_timer> timer,
                                        std::chrono::steady_clock::duration interval,
                                        std::chrono::steady_clock::time_point at) {
    timer->expires_at(at);
    timer->async_wait([weak, timer, interval, at](const asio::error_code& error) {
        if (error) return;
        auto engine = weak.lock();
        if (!engine) return;
        ToolStoreFiles::keepOwnFiles();
        engine->checkIdle(TimestampParser::now());
        scheduleIdleTick(weak, timer, interval, at + interval);
    });
}

void LogCaptureEngine::checkIdle(double at) {
    if (viewers > 0) return;
    if (at - lastActivityAt < idleSeconds) return;
    const long long minutes = std::llround(idleSeconds / 60.0);
    if (!options_.releasesStoreWhenIdle) {
        if (runningChild())
            stop("auto-stopped after " + std::to_string(minutes) + "m idle — call start_capture to resume");
        return;
    }
    if (store_.ready()) {
        AppLog::instance().info("nobody has watched for " + std::to_string(minutes) +
                                " min: capture stopped, store released");
        deleteStore();
    }
}

void LogCaptureEngine::setViewers(int count, std::optional<CaptureLevel> level) {
    const int previous = viewers;
    viewers = count;
    // The idle time runs from the moment the last viewer left.
    if (count == 0) lastActivityAt = TimestampParser::now();
    // A capture of this computer that already runs is only confirmed.
    if (level && count > previous) (void)startLocalCapture(*level, std::nullopt);
}

void LogCaptureEngine::noteActivity() {
    lastActivityAt = TimestampParser::now();
    // A lock file removed meanwhile is made again before the call is answered.
    ToolStoreFiles::keepOwnFiles();
}

void LogCaptureEngine::setHostClient(std::string name) { hostClient_ = std::move(name); }

void LogCaptureEngine::setOptions(Options options) { options_ = std::move(options); }

// MARK: - Status

CaptureStatus LogCaptureEngine::sourceStatus() const {
    CaptureStatus s;
    // Every kind of source is named, so that an agent sees which id its rows carry.
    s.deviceId = SearchLogsTool::heldDeviceId(store_.descriptor().id, sourceID);
    s.source = sourceName;
    for (const auto& child : CaptureChildren::all()) s.processes.push_back({child.role, child.pid, child.command});
    s.level = levelText(CaptureState::level(state_));
    if (windowStartedAt) s.capturedSince = isoTimestamp(*windowStartedAt);
    s.fileSizeBytes = storeFileSize(store_.path());
    s.capBytes = store_.capBytes();
    return s;
}

CaptureStatus LogCaptureEngine::status(std::optional<std::string> note) {
    // Why the store gives no status, and what SQLite said of a damaged one; none once it opened.
    struct Unavailable {
        std::string cause;
        std::optional<std::string> failure = std::nullopt;
        /// What a caller's note holds when it tells the cause already; the cause itself unless set.
        std::optional<std::string> told = std::nullopt;
    };
    const auto opened = [&](std::optional<std::string> missing) -> std::variant<CaptureStatus, Unavailable> {
        auto store = EventStore::open(store_.path(), false, store_.descriptor());
        if (!store) return Unavailable{missing ? std::move(*missing) : store.error().message()};
        (*store)->setLockPatience(std::chrono::milliseconds(std::lround(options_.timing.storeLockPatience * 1000)));
        auto answer = storeStatus(**store, std::move(note));
        (*store)->close();
        return answer;
    };
    const bool unmade = store_.unmade();
    auto looked = std::visit(
        [&](const auto& state) -> std::variant<CaptureStatus, Unavailable> {
            using S = std::decay_t<decltype(state)>;
            // A store deleted on purpose is no fault: the answer says what makes a new one.
            if constexpr (std::is_same_v<S, EngineStore::Deleted>) {
                return Unavailable{CaptureNotes::noStore};
            } else if constexpr (std::is_same_v<S, EngineStore::Missing>) {
                if (state.deleted) return Unavailable{CaptureNotes::noStore};
                return opened(state.why);
            } else if constexpr (std::is_same_v<S, EngineStore::Failed>) {
                // A file without its tables answers no read: why it is so, and what makes it.
                if (unmade)
                    return Unavailable{CaptureNotes::notMade(*state.error, CaptureState::source(state_) != nullptr)};
                // No file that opens: what stands in the way of one, and what makes it.
                if (state.error && !EventStore::open(store_.path(), false, store_.descriptor()))
                    return Unavailable{store_.whyUnmade(CaptureState::source(state_) != nullptr), std::nullopt,
                                       state.error->message()};
                return opened(std::nullopt);
            } else if constexpr (std::is_same_v<S, EngineStore::Ready>) {
                // A store lost under the engine is told without a statement, which would wait for its lock.
                const auto loss = store_.loss();
                const bool ran = CaptureState::source(state_) != nullptr;
                // A statement would read a log that lacks the reader's frames: told without one.
                if (!loss && logReplaced()) return Unavailable{CaptureNotes::logDeleted(store_.path(), ran)};
                if (!loss) return opened(std::nullopt);
                if (*loss == StoreFile::State::damaged)
                    return Unavailable{store_.lossNote(*loss, ran), CaptureNotes::unreadableStore(store_.damaged())};
                return Unavailable{store_.lossNote(*loss, ran)};
            } else {
                return opened(std::nullopt);
            }
        },
        store_.state());
    if (auto* answer = std::get_if<CaptureStatus>(&looked)) return std::move(*answer);
    auto& [cause, failure, told] = std::get<Unavailable>(looked);
    // A note of the caller's still says that the store is unavailable, unless it already gives
    // the same cause.
    const std::string unavailable = store_.deleted() ? cause : "log store unavailable: " + cause;
    if (!note) note = unavailable;
    else if (note->find(told.value_or(cause)) == std::string::npos) *note += " " + unavailable;
    CaptureStatus s = storeLessStatus(std::move(note));
    s.storeFailure = std::move(failure);
    return s;
}

CaptureStatus LogCaptureEngine::storeLessStatus(std::optional<std::string> note) {
    store_.apply(EngineStore::LookFailed{});
    CaptureStatus s = sourceStatus();
    s.capturing = capturing();
    s.stoppedReason = CaptureState::stoppedReason(state_);
    s.note = std::move(note);
    return s;
}

CaptureStatus LogCaptureEngine::storeStatus(EventStore& store, std::optional<std::string> note) {
    struct Bounds {
        int64_t lowest = 0, highest = 0;
        std::optional<double> oldest, newest;
    };
    const StoreRead<Bounds> read = store.snapshot([&]() -> StoreRead<Bounds> {
        Bounds b;
        const auto lowest = store.reader().minSeq();
        if (!lowest) return std::unexpected(lowest.error());
        const auto highest = store.reader().maxSeq();
        if (!highest) return std::unexpected(highest.error());
        b.lowest = *lowest;
        b.highest = *highest;
        // The oldest and newest times, not those of the first and last rows: a device's clock
        // may jump, and a live stream may bring rows from the past.
        const auto times = store.reader().retainedTimes();
        if (!times) return std::unexpected(times.error());
        if (*times) {
            b.oldest = UnixTime::seconds(UnixTime::fromMicros((*times)->oldest));
            b.newest = UnixTime::seconds(UnixTime::fromMicros((*times)->newest));
        }
        return b;
    });
    if (!read) AppLog::store().error("capture status: " + read.error().message());
    const Bounds bounds = read.value_or(Bounds{});

    const StreamDrains::Figures drained = drains.figures();
    const int64_t dropped = drained.droppedLines;
    const int64_t buffered = drained.waitingBytes;
    const std::optional<StreamDrops::Report>& systemDrops = drains.systemDrops();
    const CaptureSession::Losses lost = readerLosses();
    std::optional<double> lastDrop;
    if (dropped >= 1) lastDrop = drained.lastDrop;
    const auto incomplete = CaptureNotes::incomplete(
        {dropped, lastDrop, store_.bufferLimit(), systemDrops, lost, capturing()});

    CaptureStatus s = sourceStatus();
    if (note) {
        s.note = std::move(note);
    } else if (incomplete) {
        s.note = incomplete;
    } else if (bounds.lowest >= 2) {
        s.note = CaptureNotes::retention(bounds.lowest - 1,
                                         bounds.oldest ? std::optional(isoTimestamp(*bounds.oldest)) : std::nullopt);
    }

    // A store that holds only part of a file says so first, whatever else there is to say: an
    // answer from it must not pass for one from the whole file.
    const EngineStore::Ready* made = store_.made();
    if (made && made->partial && !note)
        s.note = CaptureNotes::partialLoad(*made->partial) + (s.note ? " " + *s.note : std::string());
    if (made && made->changed && !note) s.note = *made->changed + (s.note ? " " + *s.note : std::string());

    s.capturing = capturing();
    if (!s.capturing) s.stoppedReason = CaptureState::stoppedReason(state_);
    s.retainedRows = bounds.highest >= 1 && bounds.lowest >= 1 ? bounds.highest - bounds.lowest + 1 : 0;
    if (bounds.oldest) s.oldestRetained = isoTimestamp(*bounds.oldest);
    if (bounds.newest) s.newestRetained = isoTimestamp(*bounds.newest);
    s.purged = bounds.lowest > 1;
    s.purgedRows = std::max<int64_t>(bounds.lowest - 1, 0);
    s.droppedLines = (dropped >= 1 ? dropped : 0) + static_cast<int64_t>(lost.droppedLines);
    if (lastDrop) s.lastDropped = isoTimestamp(*lastDrop);
    if (lost.skippedBytes > 0) s.skippedBytes = static_cast<int64_t>(lost.skippedBytes);
    if (lost.unwrittenRows > 0) s.unwrittenRows = static_cast<int64_t>(lost.unwrittenRows);
    if (systemDrops) {
        s.systemDropped = systemDrops->dropped;
        if (systemDrops->of >= 1) s.systemDroppedOf = systemDrops->of;
    }
    s.bufferedBytes = buffered;
    if (!read) s.storeFailure = CaptureNotes::unreadableStore(read.error());
    // The write-ahead log is held to a small share of the cap unless something keeps it from being
    // copied back: past the cap and holding a quarter of it, the note says what: another
    // program's read, when the kernel's locks show one, or else the tool's own writing.
    struct stat log {};
    const int64_t logBytes = ::stat((store_.path() + "-wal").c_str(), &log) == 0 ? static_cast<int64_t>(log.st_size)
                                                                                 : 0;
    if (const int64_t cap = store_.capBytes(); cap > 0 && s.fileSizeBytes > cap && logBytes > cap / 4) {
        const std::string held = CaptureNotes::heldLog(s.fileSizeBytes, cap, logBytes,
                                                       StoreFile::readers(store_.path()));
        s.note = s.note ? *s.note + " " + held : held;
    }
    if (!note) {
        // How the rows were read holds as long as they stay; a load still storing is said last,
        // beside the count it makes grow.
        const auto add = [&s](const std::string& text) { s.note = s.note ? *s.note + " " + text : text; };
        if (made && made->readingNote) add(*made->readingNote);
        if (made && made->loading) add(CaptureNotes::loadUnderWay(*made->loading, s.retainedRows));
    }
    return s;
}

CaptureSession::Losses LogCaptureEngine::readerLosses() const {
    if (!session) return {};
    CaptureSession::Losses now = session->losses();
    if (lossBaseline_.session == session) {
        now.skippedBytes -= std::min(now.skippedBytes, lossBaseline_.at.skippedBytes);
        now.droppedLines -= std::min(now.droppedLines, lossBaseline_.at.droppedLines);
        now.cutBytes -= std::min(now.cutBytes, lossBaseline_.at.cutBytes);
        now.unwrittenRows -= std::min(now.unwrittenRows, lossBaseline_.at.unwrittenRows);
        if (now.unwrittenRows == 0) now.lastWriteFailure.reset();
    }
    return now;
}

// MARK: - Search

std::expected<SearchResponse, ToolError> LogCaptureEngine::search(const SearchArgs& args) {
    lastActivityAt = TimestampParser::now();
    if (store_.deleted()) return std::unexpected(ToolError{CaptureNotes::noStore});
    if (store_.unmade())
        return std::unexpected(
            ToolError{"log store unavailable: " +
                      CaptureNotes::notMade(*store_.failure(), CaptureState::source(state_) != nullptr)});
    const bool ran = CaptureState::source(state_) != nullptr;
    if (const auto loss = store_.loss()) {
        store_.apply(EngineStore::LookFailed{});
        if (*loss == StoreFile::State::damaged)
            return std::unexpected(ToolError{CaptureNotes::unreadableStore(store_.damaged())});
        return std::unexpected(ToolError{"log store unavailable: " + store_.lossNote(*loss, ran)});
    }
    if (logReplaced())
        return std::unexpected(ToolError{"log store unavailable: " + CaptureNotes::logDeleted(store_.path(), ran)});
    if (store_.failure() && !EventStore::open(store_.path(), false, store_.descriptor()))
        return std::unexpected(ToolError{"log store unavailable: " + store_.whyUnmade(ran)});
    const EngineStore::Ready* made = store_.made();
    return SearchLogsTool::search(
        args,
        SearchLogsTool::Capture{store_.descriptor(), store_.path(), sourceID, sourceName,
                                store_.filledBy() == EngineStore::Filler::file, made ? made->loading : std::nullopt,
                                made ? made->windowNote : std::nullopt},
        TimestampParser::now(), [this](EventStore& store) { return storeStatus(store, std::nullopt); });
}

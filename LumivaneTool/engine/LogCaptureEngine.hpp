#pragma once
// The tool's one capture at a time. It owns, for the life of the process, one store file, the
// state of its capture as one value (CaptureState: stopped, a Source capturing, or a child that
// ended on its own), the drains between children and the store's reader, the counts of lines
// lost on the way, and the idle timer that ends a capture nobody uses.
//
// Bound to one executor (the main actor): every member is read and written there only, and only
// by the engine's own operations; the rest of the tool asks through them. Work that blocks runs
// on the reader and drain threads or the utility pool and comes back to the executor; the tasks
// the engine starts hold it weakly, so a dropped engine stops their effects.
//
// One class over six files: the store, its statuses and searches (LogCaptureEngine.cpp), the
// running source and its ends (EngineSources.cpp), this computer and simulators
// (LiveCapture.cpp), DLT, relay and Android streams (NetworkSources.cpp), iPhones and iPads
// (DeviceCapture.cpp) and log files (FileLoading.cpp). Its concerns live with collaborators: a
// source is read through LiveRead, the lines lost on the way are counted by StreamDrains, the
// store and where it stands are EngineStore's, its files ToolStoreFiles', the limits
// CaptureLimits', the statuses' notes CaptureNotes', a file's kind FileRecipe's.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "Platform/Process.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/CaptureSession.hpp"
#include "capture/ErrorTail.hpp"
#include "capture/LiveRead.hpp"
#include "capture/OwnedChild.hpp"
#include "capture/StreamDrains.hpp"
#include "decoders/RowDecoder.hpp"
#include "devices/GoIOS.hpp"
#include "devices/LiveSourceSpec.hpp"
#include "engine/Cancellation.hpp"
#include "engine/CaptureLimits.hpp"
#include "engine/CaptureNotes.hpp"
#include "engine/CaptureState.hpp"
#include "engine/CaptureStatus.hpp"
#include "engine/DeviceSnapshot.hpp"
#include "engine/EngineStore.hpp"
#include "engine/EngineTasks.hpp"
#include "engine/FileRecipe.hpp"
#include "engine/SearchLogsTool.hpp"
#include "engine/ToolError.hpp"
#include "rows/LogRow.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"
#include "transports/ADBTransport.hpp"

namespace EngineHarness {
struct Probe;
}

/// What an engine is given when it is made and keeps: what it does when nobody watches, where
/// the Android and device tools reach, how load_file reads a path, and every wait. The tool's
/// commands give what differs from these; suites give their own.
struct EngineOptions {
    /// The store's size cap until a start gives its own (start_capture's maxSizeMB); read when
    /// the engine is made only.
    int64_t startingCapBytes = CaptureLimits::defaultCapBytes;
    /// Nobody watching for the idle time deletes the store, not only stops the capture.
    bool releasesStoreWhenIdle = false;
    /// The local adb server the Android tools speak to.
    std::string adbHost = std::string(ADBTransport::defaultHost);
    uint16_t adbPort = ADBTransport::defaultPort;
    /// A device start's loopback port pair, its first-row watch of each stage and its wait for
    /// go-ios' tunnel.
    std::function<std::optional<int>()> devicePort = [] { return GoIOS::freePort(); };
    double deviceWatchSeconds = 6;
    std::chrono::steady_clock::duration tunnelDeadline = std::chrono::seconds(15);
    /// How load_file reads a path; none: as the look at the file finds (FileRecipe::forFile).
    std::function<std::optional<FileRecipe>(const std::string& path)> recipeFor;
    EngineTiming timing;
};

class LogCaptureEngine : public std::enable_shared_from_this<LogCaptureEngine> {
public:
    using Enumerate = std::function<asio::awaitable<DeviceSnapshot>()>;
    using Task = EngineTask;
    using Writers = StoreWriters;
    using Timing = EngineTiming;
    using Options = EngineOptions;
    /// A load that ended before the end of its file: cancelled, or the program reading it failed.
    using PartialLoad = EngineStore::PartialLoad;

    static constexpr int64_t defaultBufferLimit = CaptureLimits::defaultBufferLimit;
    static constexpr int64_t defaultCapBytes = CaptureLimits::defaultCapBytes;

    /// Sweeps orphaned children and stale stores and creates the store at `dbPath`.
    static std::shared_ptr<LogCaptureEngine> make(std::string dbPath, std::optional<std::string> relayBinary,
                                                  double idleMinutes, Options options = {},
                                                  asio::any_io_executor executor = defaultExecutor());
    ~LogCaptureEngine();
    LogCaptureEngine(const LogCaptureEngine&) = delete;
    LogCaptureEngine& operator=(const LogCaptureEngine&) = delete;

    static asio::any_io_executor defaultExecutor();
    const asio::any_io_executor& executor() const { return executor_; }

    // The store files and the limits (ToolStoreFiles, CaptureLimits).
    static std::string storePath();
    static void removeStaleStores(const std::string& directory);
    static void removeStoreFiles(const std::string& path);
    static StoreRead<void> openStore(const std::string& path, const SourceDescriptor& descriptor);
    static int64_t storeFileSize(const std::string& path);
    static double idleSecondsFromEnvironment(double idleMinutes);
    static int64_t bufferLimitFromEnvironment();
    static int64_t capBytesFor(std::optional<int64_t> maxSizeMB);

    // The operations that answer a tool call.
    CaptureStatus status(std::optional<std::string> note);
    CaptureStatus stop(std::optional<std::string> reason);
    asio::awaitable<CaptureStatus> stopCapture(std::optional<std::string> reason);
    CaptureStatus deleteStore();
    CaptureStatus clearLogs();
    /// The matches of `args` in the store, newest `limit` of them newest first; refused for
    /// another device's id on a unified-log capture, and when the store does not open.
    std::expected<SearchResponse, ToolError> search(const SearchArgs& args);
    asio::awaitable<CaptureStatus> startCapture(std::optional<std::string> deviceId, CaptureLevel level,
                                                std::optional<int64_t> maxSizeMB, Enumerate enumerate);
    CaptureStatus startLocalCapture(CaptureLevel level, std::optional<int64_t> maxSizeMB);
    // Network and Android streams (NetworkSources.cpp): end what runs, reset the store to the
    // source's kind and stream into it; failures are told in the status's note.
    asio::awaitable<CaptureStatus> connectDLT(std::string host, uint16_t port);
    asio::awaitable<CaptureStatus> connectRemoteMac(std::string host, uint16_t port, std::optional<std::string> token,
                                                    CaptureLevel level);
    asio::awaitable<std::expected<std::vector<ADBTransport::Device>, ADBTransport::ADBError>> androidDevices();
    asio::awaitable<CaptureStatus> connectAndroid(std::optional<std::string> serial);
    /// Reads the whole file into a fresh store and answers once it is stored, or once `cancel`
    /// stopped it (the rows read so far stay). Devices, pipes and sockets are refused.
    asio::awaitable<CaptureStatus> loadFile(std::string path, std::shared_ptr<Cancellation> cancel = nullptr);
    static std::optional<FileRecipe> recipe(const std::string& path) { return FileRecipe::forPath(path); }

    // What the rest of the tool tells the engine.
    /// A tool call came: the idle time starts again.
    void noteActivity();
    /// The MCP client that talks to this tool, as it named itself; instance statuses carry it.
    void setHostClient(std::string name);
    /// The instance endpoint's viewers changed to `count`: no viewer left restarts the idle time;
    /// with `level`, a new viewer starts (or confirms) a capture of this computer at that level.
    void setViewers(int count, std::optional<CaptureLevel> level);
    /// Replaces the settings the engine was made with; the cap in force stays.
    void setOptions(Options options);

    // What the rest of the tool reads.
    /// A source runs into the store. A store lost under it, or one that could not be made again,
    /// counts too: the capture reads on, and its rows reach the store made in its place.
    bool capturing() const { return CaptureState::source(state_) && store_.filledBy(); }
    /// A source runs, or a reader still stores what an ended one sent.
    bool reading() const { return CaptureState::source(state_) || !drains.empty(); }
    const std::string& dbPath() const { return store_.path(); }
    const SourceDescriptor& descriptor() const { return store_.descriptor(); }
    const std::optional<std::string>& hostClient() const { return hostClient_; }
    const Options& options() const { return options_; }

private:
    /// loadFile's work, which may run out of memory.
    asio::awaitable<CaptureStatus> loadWholeFile(std::string path, std::shared_ptr<Cancellation> cancel);
    /// The refusal of a load of `path` when it names the store's own file or one of its companions;
    /// none for any other file.
    std::optional<std::string> ownStoreFile(const std::string& path) const;
    /// How far a load went before its store could not be emptied: not yet touched, reset, or reset
    /// after the source that ran was stopped for it.
    enum class Reset { notYet, done, stoppedASource };
    /// The answer of a load of `file` whose store could not be emptied, for `why`.
    CaptureStatus storeNotEmptied(const std::string& file, const std::string& why, Reset reset);
    /// Why the store made anew for a load takes no row (its make failed and left no table of
    /// rows, or no file that opens), as a clause; none when it takes them.
    std::optional<std::string> unmadeForLoad();
    /// What a load that stores no row, or a connect that reaches no source, says of the log it
    /// replaced (a sentence after a blank), read before the store is reset; empty when the store
    /// held none.
    std::string replacedLog();
    /// The answer of a load of `file` (its name and format) whose rows the store took none of.
    CaptureStatus noRowStored(const std::function<CaptureStatus(std::optional<std::string>)>& answer,
                              const std::string& file, const CaptureSession::Losses& losses, const std::string& lost);
    friend struct EngineHarness::Probe;  // the suites' set-ups of states no tool call makes

    LogCaptureEngine(std::string dbPath, std::optional<std::string> relayBinary, Options options,
                     asio::any_io_executor executor);

    // The store.
    /// The keys every status shares: what is captured, by which children, the file and its cap.
    CaptureStatus sourceStatus() const;
    CaptureStatus storeStatus(EventStore& store, std::optional<std::string> note);
    /// The status without a store, `note` being its whole note.
    CaptureStatus storeLessStatus(std::optional<std::string> note);
    /// The store holds this computer's own journal (or nothing yet): a start of this computer
    /// keeps its rows and the child that runs.
    bool holdsThisComputer() const;
    /// The store as a child's end reads it.
    ChildEnd::Store childStore() const;
    /// The store's highest row, through a short connection of its own; 0 when the store is
    /// empty, and why when it does not open or cannot be read.
    StoreRead<int64_t> highestRow() const;
    /// Why the new store could not be made, as a clause; none when it was.
    std::optional<std::string> resetStore(const SourceDescriptor& newDescriptor);
    /// The store's write-ahead log was deleted under the running reader (CaptureSession::logReplaced).
    bool logReplaced() const;
    /// Ends what runs and removes the store's files, `why` being the stop reason; the deletion's
    /// answer.
    std::string releaseStore(std::optional<std::string> why);
    void applyCap(std::optional<int64_t> maxSizeMB);
    /// A reader for the store as it is now, with the cap in force.
    std::shared_ptr<CaptureSession> newSession() const;
    /// What the current reader lost on the way since the store was made or last cleared.
    CaptureSession::Losses readerLosses() const;
    /// The names of the descriptor's searchable fields joined with ", ", as the answers list them.
    static std::string queryableFieldNames(const SourceDescriptor& descriptor);

    // The capture's state (state_) changes by these only: launch (a child capturing), startStream
    // (a socket capturing), tearDown (ends what runs), the end each reports (processEnded,
    // streamEnded) and noteStopped. A device's start holds the tunnel it opens in the state of
    // its direct read's end until one of them ends it.
    /// Launches the child `spec` describes at `level` (a device's with its tunnel-info `port`,
    /// read through `tunnel` when given), whose end `explainer` explains.
    std::expected<std::shared_ptr<ErrorTail>, Process::LaunchError> launch(const LiveSourceSpec& spec,
                                                                           CaptureLevel level, int port,
                                                                           ChildEnd::Explainer explainer,
                                                                           OwnedChild tunnel = {});
    /// Makes the connected `socket` the capturing source: the engine keeps it, a reader reads a
    /// duplicate. False when no duplicate could be made (then `socket` is closed).
    bool startStream(UniqueFd socket, RowDecoderFactory makeDecoder, std::optional<CaptureLevel> level,
                     std::string disconnectText);
    void tearDown();
    /// Nothing captures any more, for `reason`; a source that another call started meanwhile
    /// goes on.
    void noteStopped(std::optional<std::string> reason);
    /// The capturing source's child; none when nothing captures, and for a socket.
    std::shared_ptr<Process> runningChild() const;
    /// The child's reader is done (`readerEnd` says whether a read error ended it).
    void processEnded(const std::shared_ptr<Process>& child, const std::shared_ptr<ErrorTail>& errors,
                      const CaptureSession::End& readerEnd = {});
    /// The reader of the stream on `fd` (with `reader` as its session) has ended as `end` says.
    void streamEnded(int fd, const std::shared_ptr<CaptureSession>& reader, const CaptureSession::End& end);
    /// A finished reader's drain: its figures move to the ended streams' (StreamDrains::retire);
    /// with `reportsDrops`, the system is asked what it dropped for `child`.
    void retireDrain(const std::shared_ptr<StreamDrains::Drain>& drain, const std::shared_ptr<Process>& child,
                     bool reportsDrops);
    void discardDrains();
    void waitForWriters();

    // Starts.
    /// Watches the child a start launched until its first row is stored, it ends, or `seconds`
    /// pass. While it runs the answer is `note`, with what the watch saw of its rows when
    /// `rowsAreNews` (a quiet source says so); once it ended, "Could not capture <name>: <why>.".
    asio::awaitable<CaptureStatus> watchFirstRow(std::string name, std::optional<std::string> note, double seconds,
                                                 bool rowsAreNews = true);
    asio::awaitable<CaptureStatus> startSimulator(DeviceSnapshot::Simulator target, CaptureLevel level,
                                                  Enumerate enumerate);
    // iPhones and iPads (DeviceCapture.cpp).
    asio::awaitable<CaptureStatus> startDevice(std::string udid, std::string name, std::string goIOS,
                                               CaptureLevel level, ChildEnd::Explainer explainer);
    /// Ends a start that failed after the old capture was ended: "Could not capture <name>: <reason>".
    asio::awaitable<CaptureStatus> failStart(std::string name, std::string reason);

    // Idleness.
    void armIdleTimer();
    static void scheduleIdleTick(std::weak_ptr<LogCaptureEngine> weak, std::shared_ptr<asio::steady_timer> timer,
                                 std::chrono::steady_clock::duration interval,
                                 std::chrono::steady_clock::time_point at);
    void checkIdle(double now);

    std::optional<std::string> relayBinary;
    std::optional<std::string> hostClient_;
    Options options_;
    /// Where the capture stands: stopped (and why), a source capturing (a child, a device's
    /// child and its tunnel, or a socket, at its level), or a child's end being explained.
    CaptureState::State state_;
    /// Whose rows the store holds: a computer's, a simulator's or a device's (by its udid).
    std::string sourceID = "local";
    std::string sourceName = "this computer";
    std::optional<double> windowStartedAt;
    // The reader, the children's drains and the lines they lost, and the system's drop reports.
    std::shared_ptr<CaptureSession> session;
    StreamDrains drains;
    std::vector<std::shared_ptr<Task>> reports;
    /// Rung as a child's reader ends, its drain retires and its drop report comes: the waits of a
    /// start and a stop answer at these events.
    EngineWakeup settled_;
    std::shared_ptr<Writers> writing = std::make_shared<Writers>();
    /// The store file, its limits and where it stands.
    EngineStore store_;
    // Idleness.
    double lastActivityAt = -std::numeric_limits<double>::infinity();
    double idleSeconds = std::numeric_limits<double>::infinity();
    std::shared_ptr<asio::steady_timer> idleTimer;
    int viewers = 0;

    /// The reader's counts at the last clear, to be subtracted from the session that made them.
    struct LossBaseline {
        std::shared_ptr<CaptureSession> session;  // held, so that no later session can share its address
        CaptureSession::Losses at;
    };
    LossBaseline lossBaseline_;
    asio::any_io_executor executor_;
};

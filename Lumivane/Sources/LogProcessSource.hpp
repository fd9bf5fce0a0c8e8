#pragma once
// The live capture of this computer, a booted simulator or an iPhone/iPad into a window's store
// file. One log-producing child at a time runs as a recorded capture child, held as the core's
// Source of the child kind (a device's of the device kind, with its tunnel), which stops what it
// holds when let go; its output passes a new 64 MiB SourceDrain into the source's one
// CaptureSession (LiveRead::startChild, the path the tool takes too). When a stream ends without
// being asked to, the source finds out why and records a reason for the window; a device whose
// direct read failed at once is read again through go-ios' userspace tunnel (once per run).
// Lives on the GUI thread; every wait re-checks the run counter and which child is current.
//
// Loss accounting (the same object, over StreamDrains): lines the drains dropped while the store
// lagged, summed over every stream since the last discard(), and what the system reported
// dropping for this computer's ended streams; lossWarning() turns both into the status bar's
// texts. What follows a stream's end (the stored-rows check, the drain's retirement with its drop
// report, why it ended and whether the tunnel may help) is ChildEnd's, as for the tool.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <asio.hpp>

#include "Platform/Process.hpp"
#include "Platform/Timekeeper.hpp"
#include "devices/LiveSourceSpec.hpp"
#include "capture/CaptureSession.hpp"
#include "capture/ChildEnd.hpp"
#include "capture/ErrorTail.hpp"
#include "capture/OwnedChild.hpp"
#include "capture/Source.hpp"
#include "capture/SourceDrain.hpp"
#include "capture/StreamDrains.hpp"
#include "capture/StreamDrops.hpp"
#include "rows/LogRow.hpp"
#include "store/EventStore.hpp"

class LogProcessSource : public QObject {
    Q_OBJECT
public:
    /// Bytes that may wait in a stream's drain before it drops whole lines.
    static constexpr int64_t drainLimit = 64ll << 20;

    /// What the loss accounting reads of one stream's drain. A real drain in the app; suites
    /// hand in their own to drive the figures.
    using Drain = StreamDrains::Drain;

    /// Asks the system how many messages it dropped for the ended stream `pid` (seconds since
    /// 1970 in `ended`). StreamDrops::report by default; the log tool on Linux reports none.
    using DropQuery = ChildEnd::DropQuery;

    /// The two texts of the loss warning: the status bar's and its help text.
    struct LossWarning {
        QString summary;
        QString explanation;
        bool operator==(const LossWarning&) const = default;
    };

    /// Makes the source's CaptureSession on `dbPath` (console descriptor, for every wire).
    /// Starts nothing. `clock` paces the loss watch; it must outlive the source.
    LogProcessSource(std::string dbPath, LiveSourceSpec spec, QObject* parent = nullptr,
                     Timekeeper& clock = Timekeeper::boot());
    /// Stops the children it still holds; the window calls stop() and discard() first.
    ~LogProcessSource() override;

    /// Replaces what to run while not running; while running the new one is ignored (and logged).
    void reconfigure(LiveSourceSpec spec);
    /// Begins a run; nothing while one runs.
    void start(CaptureLevel level);
    /// Ends the run on request; any state. Drains and loss figures stay.
    void stop();
    /// Forgets the drains and every loss figure; a new row set begins. Always after stop().
    void discard();
    /// None when nothing was lost; else the texts in `locale`'s numbers and time of day.
    std::optional<LossWarning> lossWarning(const QLocale& locale = QLocale()) const;

    /// Called, with endReason() set, whenever a run ends without stop().
    void setOnUnexpectedExit(std::function<void()> handler) { onUnexpectedExit_ = std::move(handler); }
    void setDropQuery(DropQuery query) { dropQuery_ = std::move(query); }
    /// How a device start finds its loopback port pair; GoIOS::freePort by default.
    void setPortFinder(std::function<std::optional<int>()> finder) { portFinder_ = std::move(finder); }

    // Observed state; each signal fires only on a real change.
    bool isRunning() const { return isRunning_; }
    const std::optional<std::string>& endReason() const { return endReason_; }
    /// The running child; none once it ended, and while a device's tunnel opens.
    std::shared_ptr<Process> process() const { return running_ ? running_->process() : nullptr; }
    /// The tunnel a device is read through, or that opens for it.
    std::shared_ptr<Process> tunnel() const;
    int64_t run() const { return run_; }
    CaptureLevel level() const { return level_; }
    int port() const { return port_; }
    const LiveSourceSpec& spec() const { return spec_; }
    int64_t droppedLines() const { return droppedLines_; }
    std::optional<double> lastDropped() const { return lastDropped_; }
    const std::optional<StreamDrops::Report>& systemDrops() const { return drains_.systemDrops(); }

    const std::string& dbPath() const { return dbPath_; }
    /// The one reader of this source; the window sets its byte cap.
    CaptureSession& session() { return *session_; }
    /// The drains whose reader has not finished, oldest first.
    size_t liveDrains() const { return drains_.size(); }
    bool lossWatchRunning() const { return lossWatchRunning_; }

    // The loss accounting's steps, public so that suites can drive them with their own drains.
    /// Adds a drain of a new stream and starts the loss watch when none runs.
    void trackDrain(std::shared_ptr<Drain> drain);
    /// Recomputes droppedLines and lastDropped from the live drains and the retired ones.
    void refreshDrops();
    /// A finished reader's drain: its figures move to the ended streams' sum; for this
    /// computer's streams the system is asked about its own drops.
    void retireDrain(const std::shared_ptr<Drain>& drain, int32_t pid, bool isThisMac);

Q_SIGNALS:
    void isRunningChanged(bool running);
    void endReasonChanged();
    void processChanged();
    void tunnelChanged();
    void runChanged(qint64 run);
    void levelChanged();
    void portChanged(int port);
    void specChanged();
    /// droppedLines, lastDropped or systemDrops changed.
    void lossChanged();

private:
    struct Launch;

    bool launch();
    void end(std::optional<std::string> reason);
    void startLossWatch();
    /// The store as a stream's end reads it.
    ChildEnd::Store store() const;

    static void streamEnded(const std::shared_ptr<Launch>& launch);
    static asio::awaitable<void> explainEnd(std::shared_ptr<Launch> launch, StoreRead<int64_t> startSeq);
    static asio::awaitable<void> lossWatch(QPointer<LogProcessSource> source);

    void setRunning(bool running);
    void setEndReason(std::optional<std::string> reason);
    /// Runs `change` on what the source holds and tells what it changed of process() and tunnel().
    void changeHeld(const std::function<void()>& change);
    void advanceRun();

    bool isRunning_ = false;
    std::optional<std::string> endReason_;
    /// The running child, held as a Source: let go, it stops the child (and a device's tunnel).
    std::optional<Source> running_;
    /// A device's tunnel while no child reads through it: while it opens, and after the read
    /// through it ended until that end is explained.
    OwnedChild heldTunnel_;
    int64_t run_ = 0;
    CaptureLevel level_ = CaptureLevel::debug;
    int port_ = 0;
    const std::string dbPath_;
    std::unique_ptr<CaptureSession> session_;
    LiveSourceSpec spec_;
    int64_t droppedLines_ = 0;
    std::optional<double> lastDropped_;
    StreamDrains drains_;
    bool lossWatchRunning_ = false;
    Timekeeper& clock_;
    std::function<void()> onUnexpectedExit_;
    DropQuery dropQuery_;
    std::function<std::optional<int>()> portFinder_;
};

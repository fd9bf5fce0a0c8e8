/*
 * Runs a live log command as a child process, feeds it to a capture session and follows it to an
 * explained end. start() calls launch(); when the reader ends, streamEnded() retires the drain and
 * spawns explainEnd(), which closes the run with a reason or, for a device, opens a tunnel and
 * launches again. run_ changes on start and stop, so a coroutine resuming from a wait can tell
 * that its run is over. Loss figures follow their own path: a drain is watched until it is retired
 * or discarded, even after its run was stopped.
 */
#include "Sources/LogProcessSource.hpp"

#include <algorithm>
#include <chrono>

#include <QDateTime>
#include <QRegularExpression>
#include <fmt/format.h>

#include "Platform/Text.hpp"
#include "Platform/Sleep.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Observed.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/ChildEnd.hpp"
#include "capture/LiveRead.hpp"
#include "devices/GoIOS.hpp"
#include "diagnostics/AppLog.hpp"
#include "rows/SourceDescriptor.hpp"

namespace {

std::string routeOf(bool throughTunnel) { return throughTunnel ? "tunnel" : "direct"; }

/// The time of day with seconds in the locale's own form, without a date or time zone.
QString timeOfDay(const QLocale& locale, double secondsSince1970) {
    // Fractions below a millisecond are cut, not rounded: 12.3456 s becomes 12345 ms.
    const auto since1970 = std::chrono::duration<double>(secondsSince1970);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(std::chrono::duration_cast<std::chrono::milliseconds>(since1970).count()));
    // Qt's long time format carries a zone field. "HH:mm:ss t" becomes "HH:mm:ss " here and is
    // trimmed below; the single space keeps neighbours apart where a locale puts the zone in the
    // middle.
    QString format = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    format.replace(zone, QStringLiteral(" "));
    return locale.toString(at.time(), format.trimmed());
}

}  // namespace

/// What a launch hands to its reader's end.
struct LogProcessSource::Launch {
    // Weak, because the reader's end may arrive after the source was destroyed.
    QPointer<LogProcessSource> source;
    std::shared_ptr<Drain> drain;
    int32_t pid = 0;
    bool isThisMac = false;
    // Also the launch's identity: streamEnded() compares it with the current process to recognise
    // an end that belongs to an earlier launch.
    std::shared_ptr<Process> process;
    std::shared_ptr<ErrorTail> errors;
    // The highest row before the child started, or the store's failure to tell it.
    StoreRead<int64_t> startSeq = 0;
    /// How its reader ended.
    CaptureSession::End readerEnd;
};

// The parameter dbPath is moved from first, so the session is built from the member dbPath_.
// Members are initialised in declaration order, so dbPath_ must stay declared before session_.
LogProcessSource::LogProcessSource(std::string dbPath, LiveSourceSpec spec, QObject* parent, Timekeeper& clock)
    : QObject(parent),
      dbPath_(std::move(dbPath)),
      session_(std::make_unique<CaptureSession>(dbPath_, SourceDescriptor::console())),
      spec_(std::move(spec)),
      clock_(clock),
      dropQuery_([](int32_t pid, double ended) { return StreamDrops::report(pid, ended); }),
      portFinder_(&GoIOS::freePort) {}

LogProcessSource::~LogProcessSource() = default;

// --- Observed fields.

void LogProcessSource::setRunning(bool running) {
    if (Observed::assign(isRunning_, running)) Q_EMIT isRunningChanged(running);
}
void LogProcessSource::setEndReason(std::optional<std::string> reason) {
    if (Observed::assign(endReason_, std::move(reason))) Q_EMIT endReasonChanged();
}
// The tunnel has two possible homes: inside the running device read, or in heldTunnel_ while no
// read uses it, which is the case between a read's end and its explanation and while a new tunnel
// is being opened.
std::shared_ptr<Process> LogProcessSource::tunnel() const {
    if (auto through = running_ ? running_->tunnel() : nullptr) return through;
    return heldTunnel_.get();
}
// Changes to what is held go through here, so listeners hear of the net result after the change is
// complete. Moving a tunnel from heldTunnel_ into running_ leaves tunnel() the same and sends
// nothing. The saved pointers also keep the old processes alive, so a new one cannot take an old
// one's address and pass for unchanged.
void LogProcessSource::changeHeld(const std::function<void()>& change) {
    const auto process = this->process();
    const auto tunnel = this->tunnel();
    change();
    if (this->process() != process) Q_EMIT processChanged();
    if (this->tunnel() != tunnel) Q_EMIT tunnelChanged();
}
void LogProcessSource::advanceRun() { Q_EMIT runChanged(++run_); }

// --- Runs.

void LogProcessSource::reconfigure(LiveSourceSpec spec) {
    // A running child was started with the present spec, and explainEnd() reads the spec again, so
    // it must not change in between.
    if (isRunning_) {
        AppLog::lifecycle().error("reconfigure called while running; ignoring");
        return;
    }
    if (Observed::assign(spec_, std::move(spec))) Q_EMIT specChanged();
}

// The run number moves first, so that whatever still waits on an earlier run gives up. isRunning_
// is set before the port is sought, as both early failures leave through end(), which turns it off
// again.
void LogProcessSource::start(CaptureLevel level) {
    if (isRunning_) return;
    advanceRun();
    if (Observed::assign(level_, level)) Q_EMIT levelChanged();
    setEndReason(std::nullopt);
    setRunning(true);
    if (spec_.choosesPort()) {
        const auto port = portFinder_();
        if (!port) return end("no free loopback port");
        if (Observed::assign(port_, *port)) Q_EMIT portChanged(port_);
    }
    // On failure launch() has already called end(), so there is nothing more to do here.
    if (launch())
        AppLog::lifecycle().info(fmt::format("LogProcessSource started level={}", CaptureLevels::rawValue(level)));
}

// Advances the run even when nothing is running. explainEnd() compares the number after its waits
// and then leaves without calling end(), so a stop gives no end reason and does not reach the exit
// handler.
void LogProcessSource::stop() {
    advanceRun();
    if (isRunning_ && spec_.wire.isDevice())
        AppLog::device().info(fmt::format("device: capture stopped udid={}", spec_.wire.udid));
    changeHeld([this] {
        running_.reset();
        heldTunnel_.reset();
    });
    setRunning(false);
    setEndReason(std::nullopt);
    AppLog::lifecycle().info("LogProcessSource stopped");
}

ChildEnd::Store LogProcessSource::store() const { return {dbPath_, SourceDescriptor::console(), "LogProcessSource"}; }

// Used for the first read and for the second one through a tunnel; both belong to the same run, so
// the run number is left alone. Returns false after it has reported the failure through end().
bool LogProcessSource::launch() {
    auto child = Process::make();
    child->setExecutable(spec_.executableURL);
    child->setArguments(spec_.arguments(level_, port_));
    if (auto environment = spec_.environment()) child->setEnvironment(std::move(environment));

    auto launch = std::make_shared<Launch>();
    launch->source = this;
    launch->isThisMac = spec_.isThisMac();
    launch->process = child;
    // Must be read before the child starts, or rows of the new read could be counted as old ones.
    launch->startSeq = ChildEnd::highestRow(store());

    // The reader's end only hands the record to the GUI thread; the source is held weakly.
    auto ended = [launch](const LiveRead::Child&, const CaptureSession::End& end) {
        launch->readerEnd = end;
        streamEnded(launch);
    };
    auto started = LiveRead::startChild(child, spec_.role(), drainLimit, *session_, spec_.decoder(),
                                        GuiActor::executor(), std::move(ended));
    if (!started) {
        AppLog::lifecycle().error(fmt::format("live source failed to start: {}", started.error().text));
        end(spec_.executableURL + " could not be started: " + started.error().text);
        return false;
    }
    // Known only once the child has started. The reader's end shares this record, so it sees what
    // is filled in here.
    launch->pid = static_cast<int32_t>(child->pid());
    launch->errors = started->errors;
    launch->drain = started->drain;
    trackDrain(launch->drain);
    // For the second read of a device the tunnel moves from heldTunnel_ into the read, so
    // processChanged is sent but tunnelChanged is not.
    changeHeld([&] {
        SourceKind::Child read{OwnedChild(child), started->errors, started->drain, launch->startSeq};
        // A device's child reads through the tunnel held for it, if one was opened.
        if (spec_.wire.isDevice()) running_.emplace(SourceKind::Device{std::move(heldTunnel_), std::move(read)});
        else running_.emplace(std::move(read));
    });
    // tunnel() is asked after the move above, so it tells the route of this very read.
    if (spec_.wire.isDevice())
        AppLog::device().info(fmt::format("device: reading udid={} route={} pid={}", spec_.wire.udid,
                                          routeOf(tunnel() != nullptr), child->pid()));
    return true;
}

// The child and tunnel are let go and the state is settled before the handler is called. It comes
// last so that a handler calling start() finds isRunning_ false and is not turned away.
void LogProcessSource::end(std::optional<std::string> reason) {
    changeHeld([this] {
        running_.reset();
        heldTunnel_.reset();
    });
    setRunning(false);
    setEndReason(reason);
    if (spec_.wire.isDevice())
        AppLog::device().error(
            fmt::format("device: capture ended udid={} reason={}", spec_.wire.udid, reason.value_or("none given")));
    if (onUnexpectedExit_) {
        // A copy: the handler may replace itself.
        const auto handler = onUnexpectedExit_;
        handler();
    }
}

// The drain is retired before the check for a stale launch, because lines lost by a stopped read
// still count. isRunning_ stays true while the end is explained, so a start() in that time does
// nothing.
void LogProcessSource::streamEnded(const std::shared_ptr<Launch>& launch) {
    LogProcessSource* source = launch->source.data();
    if (!source) return;
    source->retireDrain(launch->drain, launch->pid, launch->isThisMac);
    // Stopped, or replaced by a later launch: only its drain mattered.
    if (!launch->process || source->process() != launch->process) return;
    // The child is left to be explained; a device's tunnel is held until then, as the end's
    // account depends on whether the read went through it.
    source->changeHeld([source] {
        // The tunnel must be moved out before the reset, which would otherwise drop it with the
        // read. tunnel() gives the same process before and after, so listeners hear only that the
        // reading process is gone.
        source->heldTunnel_ = std::move(source->running_->takeEnded().tunnel);
        source->running_.reset();
    });
    AppLog::lifecycle().info("live source ended on its own (producer EOF)");
    GuiActor::spawn(explainEnd(launch, launch->startSeq));
}

// Parameters are taken by value, as a reference could dangle once the coroutine is suspended. The
// source is held weakly, and the spec is copied so that it can still be used after a wait.
asio::awaitable<void> LogProcessSource::explainEnd(std::shared_ptr<Launch> launch, StoreRead<int64_t> startSeq) {
    QPointer<LogProcessSource> source = launch->source;
    if (!source) co_return;
    const int64_t savedRun = source->run_;
    const LiveSourceSpec spec = source->spec_;
    // No drain is passed, since streamEnded() has already retired it. The last argument says
    // whether this read went through a tunnel, which is how a second read is told from a direct
    // one.
    ChildEnd::Ended taken = ChildEnd::take(LiveRead::Child{launch->process, launch->errors, nullptr}, launch->readerEnd,
                                           source->store(), startSeq, source->tunnel() != nullptr);

    ChildEnd::Explainer explainer;
    if (spec.wire.isDevice())
        explainer = GoIOS::explainer(spec.executableURL, spec.wire.udid, spec.wire.name, "try again");
    auto explaining = ChildEnd::explain(std::move(taken), std::move(explainer));
    const LiveRead::Ending ended = co_await std::move(explaining);
    // Needed after each wait: the source may be gone, or stopped and started again, and this end
    // would then close a run that is not its own.
    if (!source || source->run_ != savedRun) co_return;

    // Only a device has a second way to its log.
    if (!spec.wire.isDevice() || !ended.fallBack) co_return source->end(ended.reason);

    // The direct read ended at once: read the device again through go-ios' tunnel, once.
    const std::string udid = spec.wire.udid;
    AppLog::device().info(fmt::format("device: the direct read ended at once, starting go-ios' tunnel udid={} said={}",
                                      udid, ended.complaint.value_or("nothing")));
    // The port start() chose for this run. launch() passes the same port_ to the command, so the
    // tunnel and the second read agree on it.
    const int port = source->port_;
    // Gives the agent to the source as soon as there is one, so that stop() can reach it while the
    // tunnel is still coming up. If the source has gone, `held` is the owner and lets go when the
    // call returns.
    const ChildEnd::AgentSlot slot{[source](const std::shared_ptr<Process>& agent) {
                                       OwnedChild held(agent);
                                       if (source) source->changeHeld([&] { source->heldTunnel_ = std::move(held); });
                                   },
                                   [source] { return source ? source->tunnel() : nullptr; }};
    auto opening = GoIOS::openTunnel(spec.executableURL, udid, port, ended.complaint, slot.hold, slot.wanted());
    const auto opened = co_await std::move(opening);
    // stop() has already stopped the agent.
    if (!source || source->run_ != savedRun) {
        AppLog::device().info(fmt::format("device: tunnel wait over after a stop udid={}", udid));
        co_return;
    }
    // end() also lets go of the agent held so far.
    if (opened.failure) co_return source->end(*opened.failure);
    const auto agent = opened.agent;
    AppLog::device().info(fmt::format("device: tunnel up udid={} port={} pid={}", udid, port, agent->pid()));
    // The result can be ignored, because a failed launch ends the run itself.
    source->launch();
}

// --- Loss accounting.

void LogProcessSource::trackDrain(std::shared_ptr<Drain> drain) {
    // Tracked before the watch starts, as the watch finishes as soon as it finds no drains.
    drains_.track(std::move(drain));
    startLossWatch();
}

// Compares totals, so a poll that finds the same count sends no signal. The time of the last drop
// is kept when the figures bring none.
void LogProcessSource::refreshDrops() {
    const auto figures = drains_.figures();
    if (figures.droppedLines == droppedLines_) return;
    droppedLines_ = figures.droppedLines;
    if (figures.lastDrop) lastDropped_ = figures.lastDrop;
    Q_EMIT lossChanged();
}

void LogProcessSource::startLossWatch() {
    // One watch serves the drains of successive launches; a second would only repeat the polling.
    if (lossWatchRunning_) return;
    lossWatchRunning_ = true;
    GuiActor::spawn(lossWatch(this));
}

// Polls once a second while drains are tracked. The weak pointer is tested again after each wait.
asio::awaitable<void> LogProcessSource::lossWatch(QPointer<LogProcessSource> source) {
    while (source && !source->drains_.empty()) {
        source->refreshDrops();
        // The clock outlives the source, which may go during the wait; an interrupted wait just goes on.
        Timekeeper& clock = source->clock_;
        auto pause = clock.sleep(std::chrono::seconds(1));
        co_await std::move(pause);
    }
    // Nothing is awaited between the loop's last test and this line, so a drain tracked on the GUI
    // thread cannot slip in between and be left without a watch.
    if (source) source->lossWatchRunning_ = false;
}

// Takes the drain out of the watched set while keeping its losses in the totals. The system's own
// drop report may come later, so its callback holds the source weakly and carries the generation
// it was asked for.
void LogProcessSource::retireDrain(const std::shared_ptr<Drain>& drain, int32_t pid, bool isThisMac) {
    auto add = [source = QPointer<LogProcessSource>(this)](int64_t generation,
                                                           const std::optional<StreamDrops::Report>& answer) {
        // The window is gone, or (addSystemDrops refuses) the rows it was about were cleared meanwhile.
        if (!source) return;
        // A copy of the figures before the addition, so that an accepted answer which changes
        // nothing sends no signal.
        const auto before = source->drains_.systemDrops();
        if (source->drains_.addSystemDrops(generation, answer) && source->drains_.systemDrops() != before)
            Q_EMIT source->lossChanged();
    };
    // Other sources get an empty query, as the system's drop report concerns this machine's log
    // stream.
    auto retired = ChildEnd::retireDrain(drains_, drain, pid, isThisMac ? dropQuery_ : DropQuery(), std::move(add));
    // Gone with a discard(): its figures belong to rows that were cleared.
    if (!retired) return;
    bool changed = false;
    // The later of the two: a live drain may have dropped after this one did.
    const auto& lastDrop = retired->stats.lastDrop;
    // With 120 already recorded, a drain whose last drop was at 100 changes nothing; one at 130
    // replaces it.
    if (lastDrop && (!lastDropped_ || *lastDrop > *lastDropped_)) {
        lastDropped_ = lastDrop;
        changed = true;
    }
    if (changed) Q_EMIT lossChanged();
    refreshDrops();
    if (retired->dropReport) GuiActor::spawn(std::move(*retired->dropReport));
}

void LogProcessSource::discard() {
    // Worked out before the figures are cleared, so a discard with nothing to forget stays silent.
    const bool changed = droppedLines_ != 0 || lastDropped_ || drains_.systemDrops();
    drains_.discard();
    droppedLines_ = 0;
    lastDropped_.reset();
    if (changed) Q_EMIT lossChanged();
}

// Two independent losses make up the warning: lines this program dropped and messages the system
// dropped. Either may be absent, and with neither there is no warning. With 3 lines and 40
// messages the short text is "3 lines lost, 40 messages dropped by the system".
std::optional<LogProcessSource::LossWarning> LogProcessSource::lossWarning(const QLocale& locale) const {
    const int64_t lines = droppedLines_;
    const int64_t dropped = drains_.systemDrops() ? drains_.systemDrops()->dropped : 0;
    if (lines < 1 && dropped < 1) return std::nullopt;
    QStringList longParts, shortParts;
    if (lines >= 1) {
        // The first arg() fills %1 and %2 together, the second fills the %3 that is left. Shifting
        // by 20 turns bytes into whole MB: 67108864 would read as 64.
        QString part = QStringLiteral("Lumivane dropped %1 %2 because its store was more than %3 MB behind the log")
                           .arg(locale.toString(static_cast<qlonglong>(lines)),
                                QString::fromStdString(Text::noun(lines == 1, "line")))
                           .arg(drainLimit >> 20);
        if (lastDropped_) part += QStringLiteral(" (last at %1)").arg(timeOfDay(locale, *lastDropped_));
        longParts << part;
        shortParts << QStringLiteral("%1 %2 lost")
                          .arg(locale.toString(static_cast<qlonglong>(lines)),
                               QString::fromStdString(Text::noun(lines == 1, "line")));
    }
    // A count of at least 1 can only have come from a present report, so reading its total below
    // needs no further test.
    if (dropped >= 1) {
        longParts << QStringLiteral("the system dropped %1 of %2 messages for the log stream, which could not keep up")
                         .arg(locale.toString(static_cast<qlonglong>(dropped)),
                              locale.toString(static_cast<qlonglong>(drains_.systemDrops()->of)));
        shortParts << QStringLiteral("%1 %2 dropped by the system")
                          .arg(locale.toString(static_cast<qlonglong>(dropped)),
                               QString::fromStdString(Text::noun(dropped == 1, "message")));
    }
    return LossWarning{
        shortParts.join(QStringLiteral(", ")),
        QStringLiteral("This capture is incomplete: ") + longParts.join(QStringLiteral("; ")) +
            QStringLiteral(". The system marks nothing in a running stream and reports its drops only when the "
                           "stream ends (Pause, Clear). Lines at level default and above are still in the system's "
                           "own log.")};
}

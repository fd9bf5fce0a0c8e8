#pragma once
// A window that follows an instance's log. One loop per window connects with the instance key,
// asks for the status and for the rows after the last row the window holds, pumps the row
// stream into the window's own store (a CaptureSession with an InstanceRowDecoder) while a
// status watch keeps the status fresh. What the loop does after each attempt, and what the
// user's actions do to it, is decided by AttachedLoop::next(); this object carries its effects
// out. Everything runs on the GUI thread; the loop and its helper tasks hold the object only
// weakly and check it after every wait.
#include "Platform/WallClock.hpp"
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <asio.hpp>

#include "Instances/AttachedInstanceConnection.hpp"
#include "Instances/AttachedLink.hpp"
#include "Instances/AttachedLoop.hpp"
#include "Instances/AttachedRestart.hpp"
#include "Instances/InstanceAttachment.hpp"
#include "Instances/InstanceHeaderText.hpp"
#include "Instances/InstanceOrigin.hpp"
#include "Platform/Timekeeper.hpp"
#include "Platform/UniqueFd.hpp"
#include "Support/GuiActor.hpp"
#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceError.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceRowStream.hpp"
#include "instance/InstanceStatus.hpp"
#include "rows/LogRow.hpp"
#include "rows/SourceDescriptor.hpp"

class CaptureSession;
class LogStore;

class AttachedInstance : public QObject {
    Q_OBJECT
public:
    /// The window's connection state.
    using Link = AttachedLink;
    /// Why and when the window's rows last started over.
    using Restart = AttachedRestart;

    /// One connection to the instance as the window uses it: the instance client in the app.
    using Connection = AttachedInstanceConnection;
    using Connector = AttachedInstanceConnector;

    /// The seams the window is made with; `standard()` is the app's (the instance client, the
    /// boot-time clock and its timers, the wall clock).
    struct Setup {
        Connector connector;
        /// Times round trips and the window's pauses.
        Timekeeper* timekeeper = nullptr;
        /// Seconds since 1970, for the dates the header shows.
        WallClock now;

        static Setup standard();
    };

    /// The filter of a paused window's rows request: no row matches it.
    static constexpr const char* nothingFilter = "level:fatal NOT level:fatal";

    /// Makes the store and the session; connects nowhere yet.
    AttachedInstance(const InstanceAttachment& attachment, int64_t maxBytes, Setup setup = Setup::standard(),
                     QObject* parent = nullptr);
    /// Ends the attachment as close() does; the store's files stay.
    ~AttachedInstance() override;

    // Constant.
    const InstanceOrigin& origin() const { return origin_; }
    bool thisMac() const { return thisMac_; }
    const InstanceEndpoint& endpoint() const { return endpoint_; }
    const InstanceKey& key() const { return key_; }
    /// The byte cap of every session the window makes.
    int64_t maxBytes() const { return maxBytes_; }
    /// A new cap (the storage setting changed): the current session's and every later one's.
    void setMaxBytes(int64_t bytes);

    // Observed: each has a change signal, sent only on a real change (the store by identity).
    const InstanceStatus& status() const { return status_; }
    const Link& link() const { return link_; }
    LogStore& store() const { return *store_; }
    const SourceDescriptor& descriptor() const { return descriptor_; }
    int64_t lost() const { return lost_; }
    const std::optional<Restart>& restart() const { return restart_; }
    std::optional<double> clearedAt() const { return clearedAt_; }
    std::optional<double> stoppedAt() const { return stoppedAt_; }
    bool storeEnded() const { return storeEnded_; }
    const std::optional<Link>& parked() const { return loop_.parked; }

    // Pacing, on the window's clock.
    Timekeeper::Duration poll = std::chrono::seconds(2);
    Timekeeper::Duration retry = std::chrono::seconds(2);
    Timekeeper::Duration patience = std::chrono::seconds(30);
    Timekeeper::Duration report = std::chrono::seconds(10);
    /// Seconds given to every connect, status and rows request.
    double timeout = 5;
    /// The sleep of a window parked after a failure: 2^30 s, cut short by follow or close.
    static constexpr Timekeeper::Duration parkedNap = AttachedLoop::parkedNap;

    // The loop's state, for the header and for suites.
    CaptureSession& session() const { return *session_; }
    const std::optional<InstanceRowStream::Position>& position() const { return position_; }
    const std::shared_ptr<InstanceRowStream>& stream() const { return stream_; }
    bool hasClient() const { return client_ != nullptr; }
    /// The loop's phase and what it keeps across attempts.
    const AttachedLoop::State& loop() const { return loop_; }
    bool stopped() const { return loop_.stopped(); }
    bool clearing() const { return loop_.clearing; }
    bool begun() const { return loop_.begun; }
    bool connected() const { return loop_.connected; }
    int failures() const { return loop_.failures; }
    int draining() const { return draining_; }
    int64_t base() const { return base_; }
    int64_t target() const { return target_; }
    int64_t complete() const { return complete_; }
    Restart::Reason restarting() const { return loop_.restarting; }
    std::optional<double> endedAt() const { return loop_.endedAt; }

    /// Starts the connection loop once.
    void start();
    /// Ends the window's attachment for good; the store stays.
    void close();
    /// Parks a following window as paused: it stays connected but takes no rows.
    void pause();
    /// Lets a parked window (paused or failed) follow again.
    void follow();
    /// Clears the window's rows; true when the store is usable afterwards.
    asio::awaitable<bool> clear();

    bool isRunning() const { return !loop_.parked.has_value(); }
    bool isPaused() const { return loop_.paused(); }
    /// The row number, in the instance's log, of the last row the window holds (0 while the
    /// instance's store has ended).
    int64_t lastRow() const;
    /// The window's row count after one refresh of the store.
    int64_t rowsHere();
    /// The built-in descriptor whose id is exactly `source`.
    static const SourceDescriptor* knownDescriptor(std::string_view source);

    /// Writes "attach: <text>" to the instance log channel at info level.
    static void log(std::string_view text);

    /// The header's words, made now from the window's own fields and the process's home folder.
    /// headerTextChanged() tells when they differ from the last ones told.
    InstanceHeaderText headerText() const;

    /// One status from the watch or the loop: counts, capture state, catching-up target, the
    /// periodic "following" line and the one "complete" line per total.
    void apply(const InstanceStatus& fresh);

Q_SIGNALS:
    void statusChanged();
    void linkChanged();
    void storeChanged();
    void descriptorChanged();
    void lostChanged();
    void restartChanged();
    void clearedAtChanged();
    void stoppedAtChanged();
    void storeEndedChanged();
    void parkedChanged();
    /// headerText() differs from what it was at the last notice (or at creation).
    void headerTextChanged();

private:
    friend struct AttachedInstanceTestAccess;
    using End = InstanceRowStream::End;
    /// What one connection attempt ended with.
    struct Outcome {
        /// Why it failed: to connect, or while attached.
        std::optional<InstanceError> failure;
        /// How the row stream ended, when it did without a failure.
        std::optional<End> end;
        /// The connect itself succeeded.
        bool connected = false;
    };

    /// Feeds `event` to the loop's state, carries out the effects that concern the whole window
    /// (the link, the connection, the nap, a clear, the log lines) and hands back the others
    /// (connect, attach, ask again, nap, begin, hold) to the caller that knows their context.
    std::vector<AttachedLoop::Effect> step(AttachedLoop::Event event);
    /// The AttemptEnded event for `outcome`, with the window's figures of now.
    AttachedLoop::AttemptEnded ended(const Outcome& outcome, Timekeeper::Duration elapsed) const;
    void say(const AttachedLoop::Say& line);
    /// Attempts and naps until the window stops, as the loop's state says.
    asio::awaitable<void> run();
    /// Connects once and follows until the connection ends.
    asio::awaitable<Outcome> attempt();
    asio::awaitable<End> attach(std::shared_ptr<Connection> client);
    asio::awaitable<void> nap(Timekeeper::Duration duration);
    asio::awaitable<End> pump(std::shared_ptr<InstanceRowStream> stream, bool paused);
    void hold(const AttachedLoop::Hold& hold, const InstanceRowStream::Start& start);
    void begin(const AttachedLoop::Begin& begin, const InstanceRowStream::Start& start,
               const std::shared_ptr<InstanceRowStream>& stream);
    /// Empties the window's rows; `position` stays.
    void clearRows();
    void goLive(const std::shared_ptr<InstanceRowStream>& stream);
    void noteWaiting(const std::shared_ptr<InstanceRowStream>& stream);
    /// Hands the pipe to the session, whose reader owns it from then on.
    void startRun(UniqueFd fd);

    static asio::awaitable<void> watchStatus(QPointer<AttachedInstance> self, std::shared_ptr<Connection> client);
    static asio::awaitable<void> waitingCheck(QPointer<AttachedInstance> self,
                                              std::shared_ptr<InstanceRowStream> stream);
    static asio::awaitable<void> loadingWatch(QPointer<AttachedInstance> self,
                                              std::shared_ptr<InstanceRowStream> stream);

    void makeStore();
    /// Follows the current store's row count for the header.
    void watchStoreCount();
    /// Builds the header again and notifies when it changed.
    void noteHeader();
    void cancelNap();
    double wallNow() const { return now_(); }

    void setStatus(InstanceStatus value);
    void setLink(Link value);
    void setDescriptor(const SourceDescriptor& value);
    void setLost(int64_t value);
    void setRestart(std::optional<Restart> value);
    void setClearedAt(std::optional<double> value);
    void setStoppedAt(std::optional<double> value);
    void setStoreEnded(bool value);

    const InstanceOrigin origin_;
    const bool thisMac_;
    InstanceStatus status_;
    Link link_ = Link::connecting();
    /// The window's store; a replaced one is deleted later, after observers have moved on.
    std::unique_ptr<LogStore, void (*)(LogStore*)> store_;
    SourceDescriptor descriptor_;
    int64_t lost_ = 0;
    std::optional<Restart> restart_;
    std::optional<double> clearedAt_;
    std::optional<double> stoppedAt_;
    bool storeEnded_ = false;
    const InstanceEndpoint endpoint_;
    const InstanceKey key_;
    std::unique_ptr<CaptureSession> session_;
    int64_t maxBytes_;
    GuiActor::Task task_;
    std::shared_ptr<Connection> client_;
    std::shared_ptr<InstanceRowStream> stream_;
    std::shared_ptr<asio::cancellation_signal> nap_;
    GuiActor::Task watch_;
    std::optional<InstanceRowStream::Position> position_;
    int draining_ = 0;
    int64_t base_ = 0;
    /// The loop's phase and what it keeps across attempts; changed only by step().
    AttachedLoop::State loop_;
    int64_t target_ = 0;
    Timekeeper::Duration beganAt_{0};
    Timekeeper::Duration reported_{0};
    int64_t complete_ = -1;

    Connector connector_;
    Timekeeper& timekeeper_;
    WallClock now_;
    const std::string home_;
    InstanceHeaderText header_;
    QMetaObject::Connection storeCount_;
    /// Capture runs end on their reader threads; their finish comes back through this token,
    /// which goes with the object.
    std::shared_ptr<AttachedInstance*> self_;
};

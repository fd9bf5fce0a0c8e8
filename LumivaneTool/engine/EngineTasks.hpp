#pragma once
// What the capture engine waits for, and how long: the tasks it starts on its executor (an
// end's explanation, a drop report, a file load), the readers that still store rows, and every
// wait's length.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <asio.hpp>

#include "capture/StreamDrops.hpp"

/// A task the engine started on its executor, which others may wait for.
class EngineTask {
public:
    explicit EngineTask(const asio::any_io_executor& executor);
    void finish();
    bool done() const { return done_; }
    /// Returns once finish() has run; on the engine's executor.
    asio::awaitable<void> wait();

private:
    asio::steady_timer signal_;
    bool done_ = false;
};

/// What the engine's waits listen for, on its executor: ring() ends every wait under way (a
/// reader's drain retired, a drop report came), so a wait answers at the event, not at a poll.
class EngineWakeup {
public:
    /// Ends every wait under way.
    void ring();
    /// Returns at the next ring() or at `deadline`, whichever comes first; a cancellation of the
    /// task may end it sooner but is not thrown.
    asio::awaitable<void> until(std::chrono::steady_clock::time_point deadline);

private:
    std::vector<std::shared_ptr<asio::steady_timer>> waiting_;
};

/// Readers that still store rows: entered before a reader starts, left by its end action.
class StoreWriters {
public:
    void enter();
    void leave();
    /// True when none was left within `seconds`.
    bool waitUntilNone(double seconds);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int running_ = 0;
};

/// Every wait of the engine, in seconds, in one place; suites set their own.
struct EngineTiming {
    /// A new simulator or device capture waits this long for its first row.
    double firstRowWatch = 3;
    /// A new capture of this computer's journal waits this long for its first row or its end, so
    /// that a bridge that cannot read answers the start with why.
    double journalFirstWord = 0.3;
    /// An ended log stream's drop report asks the log tool this long after the end...
    double dropReportPause = StreamDrops::pauseBeforeAsking;
    /// ...and the log tool may take this long to answer.
    double dropReportLimit = 10;
    /// stop_capture waits this long, in all, for the children, the readers and the drop
    /// reports; what has not come by then still counts when it comes.
    double stopPatience = 3;
    /// A store reset or deletion waits this long for the readers still storing rows.
    double writersPatience = 3;
    /// clear_logs waits this long for another connection's lock on the store (SQLite's busy
    /// time of the store's connections).
    double storeLockPatience = 5;
    /// A cancelled load waits this long for its reader to end; a read that stalls (a file on a
    /// mount that hangs) is left to end on its own.
    double stalledReadPatience = 3;
    /// A start waits this long for the children of the source it replaces to end.
    double childrenPatience = 3;
    /// The adb server's answers to one call.
    double adbReplies = 10;
};

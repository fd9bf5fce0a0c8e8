#pragma once
// The clock seam: how code waits. Whatever waits for a delay is handed a Timekeeper when it is
// made and asks it for the time and for a step once a delay has passed. The real ones wait on
// timers of Timers::executor(), apart from the pool's blocking work, so a long pass there cannot
// hold a deadline back; suites hand in one they step by hand (Tests/Support/SteppedTimekeeper),
// so that no test waits out a product's delay. How long each delay is stays with its owner.
#include <chrono>
#include <functional>
#include <memory>

#include <asio.hpp>

class Process;

class Timekeeper {
public:
    using Duration = std::chrono::steady_clock::duration;
    using Step = std::function<void()>;

    /// A step asked for: cancel() keeps it from running, and does nothing once it ran. Letting go
    /// of the handle cancels nothing.
    class Pending {
    public:
        Pending() = default;
        explicit Pending(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
        void cancel() const {
            if (cancel_) cancel_();
        }

    private:
        std::function<void()> cancel_;
    };

    virtual ~Timekeeper() = default;

    /// Time on this clock since an arbitrary start; never goes back.
    virtual Duration now() const = 0;
    /// Runs `step` on `executor` once `delay` has passed on this clock, unless cancelled first.
    virtual Pending after(Duration delay, const asio::any_io_executor& executor, Step step) = 0;

    /// Suspends the calling coroutine for `delay` (the step resumes it on its own executor,
    /// which must run one handler at a time). False when the coroutine's cancellation came first;
    /// a task cancelled before the sleep began gets asio's operation_aborted, as from any wait.
    asio::awaitable<bool> sleep(Duration delay);
    /// Blocks the calling thread until `fd` can be read or `limit` has passed; false when the
    /// limit came first.
    virtual bool readableWithin(int fd, Duration limit);
    /// Blocks the calling thread until `child` has ended or `limit` has passed; false when the
    /// limit came first.
    virtual bool exitedWithin(const Process& child, Duration limit);
    /// Blocks the calling thread until `delay` has passed on this clock.
    void pause(Duration delay);

    /// Monotonic time that stops while the computer sleeps (steady_clock).
    static Timekeeper& system();
    /// Time that runs on while the computer sleeps (CLOCK_BOOTTIME).
    static Timekeeper& boot();
};

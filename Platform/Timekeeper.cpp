#include "Platform/Timekeeper.hpp"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>

#include "Platform/BootClock.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/Process.hpp"
#include "Platform/UniqueFd.hpp"

namespace {

int pollMilliseconds(Timekeeper::Duration limit) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(limit, Timekeeper::Duration{0}));
    return static_cast<int>(std::min<int64_t>(ms.count(), 1 << 30));
}

/// Waits until one of `fds` can be read, for at most `milliseconds` (-1: for ever); the index of
/// the first that can, or none when the time ran out or the poll failed.
std::optional<size_t> firstReadable(std::initializer_list<int> fds, int milliseconds) {
    pollfd entries[2] = {};
    size_t count = 0;
    for (int fd : fds) entries[count++] = {fd, POLLIN, 0};
    if (retryInterrupted([&] { return ::poll(entries, count, milliseconds); }) <= 0) return std::nullopt;
    for (size_t i = 0; i < count; ++i)
        if (entries[i].revents != 0) return i;
    return std::nullopt;
}

constexpr Timekeeper::Duration century = std::chrono::hours(24 * 365 * 100);

/// Waits on timers of `Timer` (a clock's asio timer) on the timer executor.
template <class Timer>
class RealTimekeeper final : public Timekeeper {
public:
    Duration now() const override {
        return std::chrono::duration_cast<Duration>(Timer::clock_type::now().time_since_epoch());
    }

    Pending after(Duration delay, const asio::any_io_executor& executor, Step step) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto timer = std::make_shared<Timer>(Timers::executor());
        // Delays beyond a century wait a century: the timer's range is finite.
        timer->expires_after(std::chrono::duration_cast<typename Timer::duration>(std::min<Duration>(delay, century)));
        timer->async_wait([timer, cancelled, executor, step = std::move(step)](const asio::error_code& error) mutable {
            if (error || *cancelled) return;
            asio::post(executor, [cancelled, step = std::move(step)] {
                if (!*cancelled) step();
            });
        });
        // The timer belongs to the timer thread: it is cancelled there, which lets go of the step at once.
        return Pending([cancelled, weak = std::weak_ptr<Timer>(timer)] {
            cancelled->store(true);
            asio::post(Timers::executor(), [weak] {
                if (auto timer = weak.lock()) timer->cancel();
            });
        });
    }

    // The system's own time-outs: no timer thread in the way of a blocking wait.
    bool readableWithin(int fd, Duration limit) override {
        return firstReadable({fd}, pollMilliseconds(limit)).has_value();
    }
    bool exitedWithin(const Process& child, Duration limit) override {
        return child.waitUntilExit(std::chrono::duration<double>(std::max(limit, Duration{0})).count());
    }
};

}  // namespace

asio::awaitable<bool> Timekeeper::sleep(Duration delay) {
    // Values are built in statements of their own: g++ 12 destroys temporaries made inside a
    // co_await expression twice.
    const auto executor = co_await asio::this_coro::executor;
    auto wake = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    auto rang = std::make_shared<bool>(false);
    const Pending pending = after(delay, executor, [wake, rang] {
        *rang = true;
        wake->cancel();
    });
    // The step is cancelled however the wait ends, also by the operation_aborted that a task
    // cancelled before its wait began gets, as from any wait.
    struct CancelOnExit {
        const Pending& pending;
        ~CancelOnExit() { pending.cancel(); }
    } cancelOnExit{pending};
    asio::error_code ignored;
    co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return *rang;
}

bool Timekeeper::readableWithin(int fd, Duration limit) {
    auto wake = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC));
    if (!*wake) return firstReadable({fd}, pollMilliseconds(limit)).has_value();
    const Pending pending = after(limit, Timers::executor(), [wake] { (void)::eventfd_write(wake->get(), 1); });
    const auto first = firstReadable({fd, wake->get()}, -1);
    pending.cancel();
    return first == 0u;
}

void Timekeeper::pause(Duration delay) {
    // A wait for a descriptor that nothing ever makes readable: it ends at its limit alone, as
    // this clock tells it.
    const UniqueFd never(::eventfd(0, EFD_CLOEXEC));
    if (!never) {
        std::this_thread::sleep_for(delay);
        return;
    }
    (void)readableWithin(never.get(), delay);
}

bool Timekeeper::exitedWithin(const Process& child, Duration limit) {
    auto passed = std::make_shared<std::atomic<bool>>(false);
    const Pending pending = after(limit, Timers::executor(), [passed] { passed->store(true); });
    // The child's end has no descriptor to wait on beside the limit's: short waits in turn.
    while (!passed->load()) {
        if (child.waitUntilExit(0.01)) {
            pending.cancel();
            return true;
        }
    }
    return child.waitUntilExit(0.0);
}

Timekeeper& Timekeeper::system() {
    // Never destroyed: timers may still be asked for from other threads while statics go.
    static auto* keeper = new RealTimekeeper<asio::steady_timer>();
    return *keeper;
}

Timekeeper& Timekeeper::boot() {
    static auto* keeper = new RealTimekeeper<BootTimer>();
    return *keeper;
}

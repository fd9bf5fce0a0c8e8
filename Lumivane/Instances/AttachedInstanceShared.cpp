/*
 * Small helpers for a window's coroutines and its store: they keep no state of their own and hand
 * a failed clear or pause back as false.
 */
#include "Instances/AttachedInstanceShared.hpp"

#include <exception>
#include <utility>

#include "Instances/InstanceFailure.hpp"
#include "Instances/InstanceTexts.hpp"
#include "LogView/LogStore.hpp"
#include "diagnostics/AppLog.hpp"

namespace AttachedShared {

bool clearStore(LogStore& store, const std::string& origin) {
    const auto cleared = store.clear();
    if (!cleared) AppLog::instance().error(InstanceTexts::clearFailed(origin, cleared.error().message()));
    return cleared.has_value();
}

double seconds(Timekeeper::Duration duration) { return std::chrono::duration<double>(duration).count(); }

asio::awaitable<bool> cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    // Compares only with none, so a terminal, partial or total request counts alike.
    co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<bool> pauseFor(Timekeeper& timekeeper, Timekeeper::Duration duration) {
    std::exception_ptr failure;
    try {
        auto sleeping = timekeeper.sleep(duration);
        co_return co_await std::move(sleeping);
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after the handler has ended, with the exception kept alive by `failure`; if this
    // returns, the caller gets false.
    InstanceFailure::endedPause(failure, "attach: pause");
    co_return false;
}

}  // namespace AttachedShared

#pragma once
// The app's main actor: the GUI thread's executor, and tasks started on it. Off-main work goes
// to UtilityPool::offload and comes back here; a result whose object is gone is dropped.
#include <exception>
#include <memory>
#include <utility>

#include <QPointer>
#include <asio.hpp>

#include "Support/GuiExecutor.hpp"

namespace GuiActor {

/// The one GUI context, made on first use and never destroyed (a timer may still be pending
/// while the process exits). First use belongs on the GUI thread, after the application object.
GuiExecutor::Context& context();
GuiExecutor executor();

/// A task on the GUI thread that its owner can cancel. Copies share the task.
class Task {
public:
    Task() = default;
    /// Ends the task at its next suspension (a timer wait ends at once). Call on the GUI thread.
    void cancel() const;
    bool valid() const { return signal_ != nullptr; }

private:
    friend Task spawn(asio::awaitable<void> work);
    std::shared_ptr<asio::cancellation_signal> signal_;
};

/// Starts `work` on the GUI thread. An exception that ends it is logged (AppLog "ui"); a
/// cancelled task ends quietly.
Task spawn(asio::awaitable<void> work);

namespace detail {
void logFailure(std::exception_ptr failure);
}

/// Runs `work` on the GUI thread and hands its result to `onResult(owner, result)` there, unless
/// `owner` has been destroyed by then: a late answer for a closed view is dropped.
template <class Owner, class T, class F>
void deliver(Owner* owner, asio::awaitable<T> work, F onResult) {
    asio::co_spawn(
        executor(), std::move(work),
        [guard = QPointer<Owner>(owner), onResult = std::move(onResult)](std::exception_ptr failure, T result) mutable {
            if (failure) return detail::logFailure(failure);
            if (guard) onResult(guard.data(), std::move(result));
        });
}

/// The same for an owner held by a shared pointer: the result is dropped when the last strong
/// reference went while the work ran.
template <class Owner, class T, class F>
void deliver(const std::shared_ptr<Owner>& owner, asio::awaitable<T> work, F onResult) {
    asio::co_spawn(executor(), std::move(work),
                   [weak = std::weak_ptr<Owner>(owner), onResult = std::move(onResult)](std::exception_ptr failure,
                                                                                        T result) mutable {
                       if (failure) return detail::logFailure(failure);
                       if (auto strong = weak.lock()) onResult(strong.get(), std::move(result));
                   });
}

}  // namespace GuiActor

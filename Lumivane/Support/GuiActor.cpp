/*
 * Starts coroutines on the GUI thread's executor and reports how they fail. spawn gives the
 * coroutine a cancellation slot and returns a Task holding its signal, which cancel() fires.
 */
#include "Support/GuiActor.hpp"

#include <string>

#include "diagnostics/AppLog.hpp"

namespace GuiActor {

GuiExecutor::Context& context() {
    static auto* const instance = new GuiExecutor::Context;
    return *instance;
}

GuiExecutor executor() { return GuiExecutor(context()); }

void Task::cancel() const {
    // A default-constructed Task has no signal, so cancelling it does nothing.
    if (signal_) signal_->emit(asio::cancellation_type::terminal);
}

Task spawn(asio::awaitable<void> work) {
    Task task;
    task.signal_ = std::make_shared<asio::cancellation_signal>();
    // The handler keeps the signal alive as long as the coroutine may look at its slot.
    asio::co_spawn(
        executor(), std::move(work),
        asio::bind_cancellation_slot(task.signal_->slot(), [keep = task.signal_](std::exception_ptr failure) {
            if (failure) detail::logFailure(failure);
        }));
    return task;
}

namespace detail {

// The pointer must not be null, since rethrowing a null one is undefined; spawn and deliver check
// first.
void logFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const asio::system_error& error) {
        // Cancelled operations end with this code, so it is not logged.
        if (error.code() == asio::error::operation_aborted) return;
        AppLog::ui().error(std::string("task: ended by an error: ") + error.what());
    } catch (const std::exception& error) {
        AppLog::ui().error(std::string("task: ended by an error: ") + error.what());
    } catch (...) {
        AppLog::ui().error("task: ended by an unknown error");
    }
}

}  // namespace detail
}  // namespace GuiActor

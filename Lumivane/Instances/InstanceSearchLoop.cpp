/*
 * Runs a coroutine that reads one search stream to its end, pauses and opens the next. start()
 * replaces the loop before it; stop() drops the only lasting owner of the callback, then cancels
 * the task.
 */
#include "Instances/InstanceSearchLoop.hpp"

namespace {

asio::awaitable<bool> cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

InstanceSearchLoop::InstanceSearchLoop(Searcher searcher, Timekeeper& timekeeper)
    : searcher_(std::move(searcher)), timekeeper_(timekeeper) {}

InstanceSearchLoop::~InstanceSearchLoop() { stop(); }

void InstanceSearchLoop::start(bool network, Timekeeper::Duration retry, Deliver deliver) {
    stop();
    deliver_ = std::make_shared<Deliver>(std::move(deliver));
    auto loop = run(deliver_, searcher_, network, &timekeeper_, retry);
    task_ = GuiActor::spawn(std::move(loop));
}

void InstanceSearchLoop::stop() {
    deliver_.reset();
    if (task_) task_->cancel();
    task_.reset();
}

asio::awaitable<void> InstanceSearchLoop::run(std::weak_ptr<Deliver> deliver, Searcher searcher, bool network,
                                              Timekeeper* timekeeper, Timekeeper::Duration retry) {
    // Cancellation no longer throws at each co_await, so the loop must check for it after waiting
    // and leave by co_return.
    co_await asio::this_coro::throw_if_cancelled(false);
    while (!co_await cancelled()) {
        auto stream = searcher(network);
        while (true) {
            auto next = stream.next();
            auto update = co_await std::move(next);
            if (!update) break;
            // Locking after the wait stops late reports; the held pointer also keeps the callback
            // alive if it calls stop() itself.
            const auto alive = deliver.lock();
            if (!alive || co_await cancelled()) co_return;
            (*alive)(*update);
        }
        if (deliver.expired() || co_await cancelled()) co_return;
        auto pause = timekeeper->sleep(retry);
        if (!co_await std::move(pause)) co_return;
    }
}

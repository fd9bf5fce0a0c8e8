/*
 * Consumes one instance search as a coroutine on an io_context that a private thread runs, and
 * keeps what it yields for the test's thread. The two sides share updates_, first_ and ended_
 * under lock_. Cancelling and settling are posted to the same io_context, so they take their turn
 * with the consumer.
 */
#include "Support/InstanceSearchRun.hpp"

#include <future>

namespace TestSupport {

InstanceSearchRun::InstanceSearchRun(bool network, DnsSd& dnsSd, const InstanceBrowser::Timing& timing) {
    asio::co_spawn(io_, consume(InstanceBrowser::search(network, dnsSd, timing)),
                   asio::bind_cancellation_slot(cancel_.slot(), asio::detached));
    thread_ = std::jthread([this] { io_.run(); });
}

InstanceSearchRun::~InstanceSearchRun() {
    // The consumer stops first, so the search releases its browse before the test goes on.
    cancel();
    waitFor([&] { return ended(); });
    // The work guard is still held, so run() returns only because of this stop; without it the
    // join would not end.
    io_.stop();
    thread_.join();
}

asio::awaitable<void> InstanceSearchRun::consume(InstanceBrowser::Search search) {
    while (auto update = co_await search.next()) {
        std::lock_guard g(lock_);
        if (updates_.empty()) first_ = std::chrono::steady_clock::now();
        updates_.push_back(*update);
    }
    std::lock_guard g(lock_);
    ended_ = true;
}

std::vector<InstanceSearchUpdate> InstanceSearchRun::updates() const {
    std::lock_guard g(lock_);
    return updates_;
}

InstanceSearchUpdate InstanceSearchRun::latest() const {
    std::lock_guard g(lock_);
    return updates_.empty() ? InstanceSearchUpdate::list({}) : updates_.back();
}

bool InstanceSearchRun::ended() const {
    std::lock_guard g(lock_);
    return ended_;
}

bool InstanceSearchRun::waitForUpdates(size_t count, std::chrono::milliseconds patience) const {
    return waitFor([&] { return updates().size() >= count; }, patience);
}

void InstanceSearchRun::settle() {
    std::promise<void> reached;
    // Handlers run in the order they were posted, so this one follows those already queued.
    // Waiting here also keeps the captured promise alive; on the io thread itself the wait would
    // block for ever.
    asio::post(io_, [&reached] { reached.set_value(); });
    reached.get_future().wait();
}

void InstanceSearchRun::cancel() {
    // A cancellation signal is not thread-safe, so it is emitted on the thread that runs the
    // consumer.
    asio::post(io_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
}

std::chrono::steady_clock::time_point InstanceSearchRun::firstUpdate() const {
    std::lock_guard g(lock_);
    return first_;
}

}  // namespace TestSupport

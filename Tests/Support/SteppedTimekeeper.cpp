/*
 * Keeps a hand-moved clock and the steps waiting on it in one shared state behind a mutex. Asking
 * for a step files it with its due time and wakes any waiting test; moving the clock takes the due
 * steps out under the lock, and they are posted to their executors after it is released, so a step
 * may ask for another one.
 */
#include "SteppedTimekeeper.hpp"

#include <algorithm>
#include <future>

Timekeeper::Duration SteppedTimekeeper::now() const {
    std::lock_guard guard(state_->lock);
    return state_->now;
}

Timekeeper::Pending SteppedTimekeeper::after(Duration delay, const asio::any_io_executor& executor, Step step) {
    uint64_t id = 0;
    {
        std::lock_guard guard(state_->lock);
        id = state_->nextId++;
        state_->delays.push_back(delay);
        // The due time is absolute: 5 s asked for at 1 h is due at 1 h 5 s. Even a delay of zero
        // waits for the next advance.
        state_->waiting.push_back({id, state_->now + delay, executor, std::move(step)});
    }
    state_->changed.notify_all();
    // The weak pointer makes a handle harmless after the clock is gone. Ids are not reused, so
    // cancelling a step already taken out finds nothing to erase.
    return Pending([weak = std::weak_ptr<State>(state_), id] {
        const auto state = weak.lock();
        if (!state) return;
        std::lock_guard guard(state->lock);
        std::erase_if(state->waiting, [id](const Entry& entry) { return entry.id == id; });
    });
}

std::vector<Timekeeper::Duration> SteppedTimekeeper::delays() const {
    std::lock_guard guard(state_->lock);
    return state_->delays;
}

size_t SteppedTimekeeper::pending() const {
    std::lock_guard guard(state_->lock);
    return state_->waiting.size();
}

std::vector<SteppedTimekeeper::Entry> SteppedTimekeeper::moveOn(Duration by) {
    std::lock_guard guard(state_->lock);
    state_->now += by;
    auto& waiting = state_->waiting;
    // A stable sort keeps steps with equal due times in the order they were asked for.
    std::stable_sort(waiting.begin(), waiting.end(), [](const Entry& a, const Entry& b) { return a.due < b.due; });
    const auto firstLater = std::find_if(waiting.begin(), waiting.end(),
                                         [&](const Entry& e) { return e.due > state_->now; });
    std::vector<Entry> due(std::make_move_iterator(waiting.begin()), std::make_move_iterator(firstLater));
    waiting.erase(waiting.begin(), firstLater);
    return due;
}

size_t SteppedTimekeeper::advance(Duration by) {
    auto due = moveOn(by);
    for (auto& entry : due) asio::post(entry.executor, std::move(entry.step));
    return due.size();
}

void SteppedTimekeeper::advanceAndRun(Duration by) {
    // Each step finishes before the next is posted, which keeps the order even across different
    // executors. A step asked for meanwhile waits for a later advance, as the due ones were
    // collected beforehand.
    for (auto& entry : moveOn(by)) {
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        asio::post(entry.executor, [ran, step = std::move(entry.step)] {
            step();
            ran->set_value();
        });
        done.wait();
    }
}

bool SteppedTimekeeper::waitForAsks(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, limit,
                                    [&] { return state_->delays.size() >= count && !state_->waiting.empty(); });
}

/*
 * One lock guards both the flag and the list, so an action racing with cancel() is either queued
 * for it or run at once by onCancel, never lost.
 */
#include "engine/Cancellation.hpp"

void Cancellation::cancel() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard guard(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        actions.swap(actions_);
    }
    // Run after the lock is released, so an action may call cancelled() or onCancel() on this
    // object without deadlock.
    for (auto& action : actions) action();
}

bool Cancellation::cancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void Cancellation::onCancel(std::function<void()> action) {
    {
        std::lock_guard guard(lock_);
        if (!cancelled_) {
            actions_.push_back(std::move(action));
            return;
        }
    }
    action();
}

#pragma once
// The cancellation of one request, as the work it started sees it: a flag, and the actions that
// stop what runs (a reader, a child). Whoever cancels runs the actions on its own thread, so an
// action only does what is safe from any thread.
#include <functional>
#include <mutex>
#include <vector>

class Cancellation {
public:
    /// Sets the flag and runs every registered action once; later calls do nothing.
    void cancel();
    bool cancelled() const;
    /// Runs `action` when cancel() comes, or at once when it came already.
    void onCancel(std::function<void()> action);

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::vector<std::function<void()>> actions_;
};

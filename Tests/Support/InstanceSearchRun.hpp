#pragma once
// An instance search consumed on a thread of its own; the test looks at what it yielded.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "Support/TestSupport.hpp"
#include "instance/InstanceBrowser.hpp"
#include "instance/InstanceBrowserTiming.hpp"

namespace TestSupport {

class InstanceSearchRun {
public:
    InstanceSearchRun(bool network, DnsSd& dnsSd,
                      const InstanceBrowser::Timing& timing = InstanceBrowser::Timing::system());
    ~InstanceSearchRun();
    InstanceSearchRun(const InstanceSearchRun&) = delete;
    InstanceSearchRun& operator=(const InstanceSearchRun&) = delete;

    std::vector<InstanceSearchUpdate> updates() const;
    /// The newest update, or an empty list before the first.
    InstanceSearchUpdate latest() const;
    /// The stream has ended.
    bool ended() const;
    bool waitForUpdates(size_t count, std::chrono::milliseconds patience = std::chrono::seconds(5)) const;
    /// Cancels the consuming task.
    void cancel();
    /// Returns once the consumer has taken what was handed to it before the call.
    void settle();
    std::chrono::steady_clock::time_point started() const { return started_; }
    std::chrono::steady_clock::time_point firstUpdate() const;

    /// Polls `done` until it holds or `patience` runs out.
    template <class Predicate>
    static bool waitFor(Predicate done, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        return TestSupport::eventually(done, patience);
    }

private:
    asio::awaitable<void> consume(InstanceBrowser::Search search);

    asio::io_context io_;
    /// Keeps the thread running after the consumer ends, so that `settle` always returns.
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    asio::cancellation_signal cancel_;
    mutable std::mutex lock_;
    std::vector<InstanceSearchUpdate> updates_;
    bool ended_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first_{};
    std::jthread thread_;
};

}  // namespace TestSupport

#pragma once
// Shared by the source suites: a window's store to capture into, and a connector the test holds
// until it lets an attempt finish.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport/AppTestSupport.hpp"
#include "LogView/LogStore.hpp"
#include "Support/TestSupport.hpp"
#include "transports/SocketTransport.hpp"

namespace SourceTesting {

/// A window's store in a temporary folder, as the window makes it.
struct WindowStore {
    explicit WindowStore(const SourceDescriptor& descriptor)
        : store(dir.file("session.sqlite"), std::chrono::milliseconds(50), descriptor) {}
    TestSupport::TempDir dir;
    LogStore store;

    /// Polls until the store holds at least `count` rows.
    bool waitForRows(int64_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return AppTestSupport::runUntil(
            [&] {
                store.refresh();
                return store.totalCount() >= count;
            },
            limit);
    }
    std::vector<LogRow> rows() {
        store.refresh();
        std::vector<LogRow> out;
        for (int64_t i = 0; i < store.rowCount(); ++i)
            if (const auto* entry = store.row(i)) out.push_back(entry->row);
        return out;
    }
};

/// Attempts wait until the test releases them, in order, each with the result it is given.
class HeldConnector {
public:
    using Result = std::expected<UniqueFd, SocketTransport::ConnectError>;

    std::function<Result(const std::string&, uint16_t, double)> connector() {
        return [this](const std::string&, uint16_t, double) {
            std::unique_lock guard(lock_);
            const size_t mine = calls_++;
            ++active_;
            changed_.notify_all();
            changed_.wait(guard, [&] { return results_.size() > mine; });
            auto make = results_[mine];
            guard.unlock();
            auto result = make();
            guard.lock();
            --active_;
            changed_.notify_all();
            return result;
        };
    }
    /// Lets the next held attempt return what `result` gives (made on the attempt's thread).
    void release(std::function<Result()> result) {
        std::lock_guard guard(lock_);
        results_.push_back(std::move(result));
        changed_.notify_all();
    }
    size_t calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }
    /// Runs the event loop (where attempts start) until `count` attempts have begun.
    bool waitForCalls(size_t count) {
        return AppTestSupport::runUntil([&] { return calls() >= count; });
    }
    /// Lets every attempt still held fail, and waits for them, so none outlives the test.
    ~HeldConnector() {
        std::unique_lock guard(lock_);
        while (results_.size() < 64)
            results_.push_back([] { return Result(std::unexpected(SocketTransport::ConnectError::failed("gone"))); });
        changed_.notify_all();
        changed_.wait_for(guard, std::chrono::seconds(5), [&] { return active_ == 0; });
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    size_t calls_ = 0;
    size_t active_ = 0;
    std::vector<std::function<Result()>> results_;
};

}  // namespace SourceTesting

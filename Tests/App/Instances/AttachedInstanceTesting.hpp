#pragma once
// Stand-ins for an attached window's seams: scripted instances behind a connector whose row
// streams the test drives (begin, batches, losses, ends), and sleeps on a clock the test moves.
// Pauses of 50 ms and less (draining, catching up) run on real timers, so rows flow without
// the test stepping time; longer ones wait for the fake clock.
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "TestSupport/AppTestSupport.hpp"
#include "DirectoryTesting.hpp"
#include "Instances/AttachedInstance.hpp"
#include "LogView/LogStore.hpp"
#include "Support/GuiActor.hpp"
#include "Platform/SystemLog.hpp"
#include "instance/InstanceRowStream.hpp"
#include "instance/RowBatch.hpp"

namespace AttachedInstanceTesting {

/// Ends a test's window: closed, its pumps drained, its store's files gone.
inline void closeWindow(AttachedInstance& window) {
    window.close();
    AppTestSupport::runUntil([&] { return window.draining() == 0; });
    window.store().discard();
}

using namespace std::chrono_literals;
using Link = AttachedInstance::Link;
using End = InstanceRowStream::End;
using Position = InstanceRowStream::Position;

/// Sleeps on the fake clock, the short polls on real timers.
class Time final : public Timekeeper {
public:
    DirectoryTesting::FakeTime fake;
    Duration now() const override { return fake.now(); }
    Pending after(Duration delay, const asio::any_io_executor& executor, Step step) override {
        if (delay > 50ms) return fake.after(delay, executor, std::move(step));
        return Timekeeper::system().after(delay, executor, std::move(step));
    }
    void advance(Duration by) { fake.advance(by); }
    void advanceOnceAsleep(Duration by) { fake.advanceOnceAsleep(by); }
    /// The long pauses asked for, in order.
    const std::vector<Duration>& asked() const { return fake.asked; }
};

/// One rows request as the fake instance saw it.
struct Request {
    std::string filter;
    std::optional<Position> resuming;
    std::shared_ptr<InstanceRowStream> stream;
    int connection = 0;
};

/// An instance as the fake connector serves it.
struct Instance {
    InstanceStatus status;
    /// The next connects fail with these, in order; then every connect fails with `connectError`.
    std::deque<InstanceError> connectErrors;
    std::optional<InstanceError> connectError;
    /// Connects wait (in real time) while this is set.
    bool holdConnects = false;
    /// The fake clock moves by this much during a status request.
    Timekeeper::Duration roundTrip = 50ms;
    std::optional<InstanceError> statusError;
    std::optional<InstanceError> rowsError;

    int attempts = 0;
    int connects = 0;
    int closes = 0;
    int statusRequests = 0;
    std::vector<Request> requests;
    FakeClock* clock = nullptr;
};

class Connection final : public AttachedInstance::Connection {
public:
    Connection(std::shared_ptr<Instance> instance, int number) : instance_(std::move(instance)), number_(number) {}
    asio::awaitable<InstanceStatus> status(double) override {
        ++instance_->statusRequests;
        if (closed_) throw InstanceError::closed();
        if (instance_->clock) instance_->clock->advance(instance_->roundTrip);
        co_await yieldOnce();
        if (closed_) throw InstanceError::closed();
        if (instance_->statusError) throw *instance_->statusError;
        co_return instance_->status;
    }
    asio::awaitable<std::shared_ptr<InstanceRowStream>> rows(LumivaneLogLevel, std::string filter,
                                                             std::optional<Position> resuming, double) override {
        co_await yieldOnce();
        if (closed_) throw InstanceError::closed();
        if (instance_->rowsError) throw *instance_->rowsError;
        if (current_) current_->end(End::replaced);
        current_ = InstanceRowStream::make(instance_->requests.size() + 1, resuming);
        instance_->requests.push_back({std::move(filter), std::move(resuming), current_, number_});
        co_return current_;
    }
    void close() override {
        if (closed_) return;
        closed_ = true;
        ++instance_->closes;
        if (current_) current_->end(End::disconnected);
    }

private:
    static asio::awaitable<void> yieldOnce() {
        asio::steady_timer timer(co_await asio::this_coro::executor, 0ms);
        asio::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::shared_ptr<Instance> instance_;
    int number_;
    bool closed_ = false;
    std::shared_ptr<InstanceRowStream> current_;
};

/// One connect to `instance`. A plain coroutine, not a capturing lambda: a lambda's captures live
/// in the window's connector, which a window that goes while the connect waits takes with it.
inline asio::awaitable<std::shared_ptr<AttachedInstance::Connection>> connectTo(std::shared_ptr<Instance> instance) {
    ++instance->attempts;
    asio::steady_timer timer(co_await asio::this_coro::executor, 0ms);
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    while (instance->holdConnects) {
        asio::steady_timer wait(co_await asio::this_coro::executor, 5ms);
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (!instance->connectErrors.empty()) {
        auto error = instance->connectErrors.front();
        instance->connectErrors.pop_front();
        throw error;
    }
    if (instance->connectError) throw *instance->connectError;
    ++instance->connects;
    co_return std::make_shared<Connection>(instance, instance->connects);
}

inline AttachedInstance::Connector connector(std::shared_ptr<Instance> instance) {
    return [instance](InstanceEndpoint, InstanceKey, double) { return connectTo(instance); };
}

inline InstanceStatus statusNamed(std::string name, int64_t rows = 0, bool capturing = true,
                                  std::string source = "console") {
    InstanceStatus status;
    status.name = std::move(name);
    status.machine = "computer";
    status.source = std::move(source);
    status.capturing = capturing;
    status.level = "debug";
    status.rows = rows;
    status.protocolVersion = 1;
    return status;
}

// --- Driving a stream.

inline void begin(const std::shared_ptr<InstanceRowStream>& stream, std::string store, int64_t row,
                  std::string source = "console") {
    InstanceStreamNotice notice;
    notice.id = stream->id;
    notice.event = "begin";
    notice.source = std::move(source);
    notice.store = std::move(store);
    notice.row = row;
    stream->handle(notice);
}

inline void lose(const std::shared_ptr<InstanceRowStream>& stream, int64_t rows) {
    InstanceStreamNotice notice;
    notice.id = stream->id;
    notice.event = "lost";
    notice.rows = rows;
    stream->handle(notice);
}

/// One batch of `count` rows that brings the stream to `lastRow`; whether the pipe took it.
inline bool send(const std::shared_ptr<InstanceRowStream>& stream, int count, int64_t lastRow) {
    RowBatch batch;
    for (int i = 0; i < count; ++i) {
        RowBatch::Columns row;
        row.micros = 1'700'000'000'000'000 + lastRow * 1000 + i;
        row.storedLevel = 2;
        row.texts[RowBatch::messageText] = "row";
        batch.encodeRow(row);
    }
    auto frame = batch.finishBatch(stream->id, lastRow);
    const auto header = RowBatch::header(std::string_view(frame).substr(5)).value();
    std::optional<bool> written;
    asio::co_spawn(GuiActor::executor(), stream->deliver(std::move(frame), header),
                   [&written](std::exception_ptr, bool ok) { written = ok; });
    AppTestSupport::runUntil([&] { return written.has_value(); }, std::chrono::seconds(10));
    return written.value_or(false);
}

/// Runs `work` on the GUI thread until it ends.
template <class T>
std::optional<T> await(asio::awaitable<T> work, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::optional<T> result;
    asio::co_spawn(GuiActor::executor(), std::move(work),
                   [&](std::exception_ptr, T value) { result = std::move(value); });
    AppTestSupport::runUntil([&] { return result.has_value(); }, limit);
    return result;
}

/// Log lines of the instance channel that contain `needle`.
inline std::vector<std::string> lines(const SystemLog::Recorder& log, std::string_view needle) {
    std::vector<std::string> out;
    for (const auto& entry : log.matching(needle)) out.push_back(entry.message);
    return out;
}

}  // namespace AttachedInstanceTesting

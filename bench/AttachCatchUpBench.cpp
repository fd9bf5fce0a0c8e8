// App: one attached window catching up an instance of 1,000,000 console rows.
// An in-process InstanceListener on loopback serves store A (its status reports every row, no
// capture). First the core viewer path copies the rows into a plain EventStore (InstanceClient,
// the row stream's pipe, a CaptureSession with an InstanceRowDecoder, no window); then one
// AttachedInstance catches up the same rows into its LogStore on this (GUI) thread. Prints the
// window's rows/s from "began" to "live" and to the last row stored, the core path's rows/s,
// their ratios, the peak RSS above the start of each path, and the lateness of a 10 ms GUI timer
// (median, p99, max) while the window catches up.
// Aim: the window at least 80% of the core rate; timer p99 under 50 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <fmt/format.h>

#include "BenchSupport.hpp"
#include "Platform/Directories.hpp"
#include "Instances/AttachedInstance.hpp"
#include "LogView/LogStore.hpp"
#include "Platform/Signals.hpp"
#include "capture/CaptureSession.hpp"
#include "instance/InstanceClient.hpp"
#include "instance/InstanceListener.hpp"
#include "instance/InstanceRowDecoder.hpp"
#include "store/EventStore.hpp"

namespace {

using namespace std::chrono_literals;
using BenchSupport::Loop;
using BenchSupport::resetPeak;
using BenchSupport::statusMiB;
using Steady = std::chrono::steady_clock;

constexpr int64_t totalRows = 1'000'000;

double secondsBetween(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

/// A console capture's rows: a few processes and subsystems, messages of 30 to 130 bytes.
void fillStore(const std::string& path) {
    auto store = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    if (!store) std::abort();
    static const char* const processes[] = {"systemd", "NetworkManager", "gnome-shell", "Lumivane", "pipewire", "sshd"};
    std::vector<LogRow> rows;
    rows.reserve(2048);
    for (int64_t n = 1; n <= totalRows; ++n) {
        LogRow& row = rows.emplace_back();
        row.timestamp = 1'766'000'000.0 + static_cast<double>(n) / 2000.0;
        row.level = static_cast<LumivaneLogLevel>(n % 5 + 1);
        row.s0 = processes[n % 6];
        row.s1 = n % 3 ? "io.sarnwick.bench" : "org.freedesktop.bench";
        row.s3 = std::to_string(2000 + n % 211);
        row.message = fmt::format("step {} of job {} took {} ms {}", n, n / 97, n % 1000, std::string(n % 100, 'y'));
        if (rows.size() == 2048 || n == totalRows) {
            if (!store->writer().insert(rows)) std::abort();
            rows.clear();
        }
    }
}

InstanceKey benchKey() { return BenchSupport::benchKey(0x5a); }

InstanceStatus benchStatus() {
    InstanceStatus status;
    status.name = "Lumivane BE4C0001";
    status.machine = "bench";
    status.source = "console";
    status.capturing = false;
    status.rows = totalRows;
    status.protocolVersion = 1;
    return status;
}

struct CoreRun {
    double seconds = 0;
    double peakMiB = 0;
};

/// The core viewer path: the rows stream into `to` through a CaptureSession, timed from
/// "began" to the last row stored.
CoreRun corePath(Loop& loop, uint16_t port, const std::string& to) {
    std::filesystem::remove(to);
    if (!EventStore::open(to, true, SourceDescriptor::console()).value_or(nullptr)) std::abort();
    resetPeak();
    const double startRss = statusMiB("VmRSS");
    auto client = loop.run(InstanceClient::connect("127.0.0.1", port, benchKey(), 10));
    auto stream = loop.run(client->rows(LumivaneLogLevel::Trace, "", std::nullopt, 10));
    CaptureSession session(to, SourceDescriptor::console());
    std::atomic<bool> finished{false};
    std::atomic<bool> started{false};
    Steady::time_point began;
    // The events are taken to their end: a consumer that stops taking them ends the stream.
    auto consume = [&]() -> asio::awaitable<void> {
        auto events = stream->events();
        for (;;) {
            auto event = co_await events.next();
            if (!event) co_return;
            if (std::holds_alternative<InstanceRowStream::Start>(*event)) {
                began = Steady::now();
                started = true;
            }
            if (auto* rows = std::get_if<InstanceRowStream::Rows>(&*event))
                session.run(
                    rows->fd.release(), [] { return std::make_unique<InstanceRowDecoder>(); },
                    [&finished] { finished = true; });
        }
    };
    std::atomic<bool> consumed{false};
    asio::co_spawn(loop.io, consume(), [&consumed](std::exception_ptr) { consumed = true; });
    auto reader = EventStore::open(to, false, SourceDescriptor::console()).value_or(nullptr);
    while (reader->reader().maxSeq().value() < totalRows) std::this_thread::sleep_for(2ms);
    const auto done = Steady::now();
    CoreRun run{secondsBetween(began, done), statusMiB("VmHWM") - startRss};
    if (!started) std::abort();
    client->close();
    while (!finished || !consumed) std::this_thread::sleep_for(2ms);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    Signals::ignoreBrokenPipe();
    const auto tmp = Directories::privateTemporary();
    if (!tmp) return 1;
    const std::string folder = *tmp + "attach-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string storeA = folder + "/A.sqlite";
    fmt::print("AttachCatchUpBench: {} console rows\n", totalRows);
    fillStore(storeA);

    InstanceListener::Handlers handlers;
    handlers.status = []() -> asio::awaitable<InstanceStatus> { co_return benchStatus(); };
    handlers.store = [storeA]() -> asio::awaitable<std::optional<InstanceStore>> {
        co_return InstanceStore(storeA, SourceDescriptor::console());
    };
    auto listener = InstanceListener::make(benchStatus().name, benchKey(), {}, handlers);
    Loop loop;
    const uint16_t port = loop.run(listener->start());

    // 1. The core viewer path.
    const auto core = corePath(loop, port, folder + "/C.sqlite");
    const double coreRate = totalRows / core.seconds;
    fmt::print("core viewer stream:  {:9.0f} rows/s ({:.2f} s), peak RSS {:.1f} MiB above its start\n", coreRate,
               core.seconds, core.peakMiB);

    // 2. One window.
    resetPeak();
    const double startRss = statusMiB("VmRSS");
    InstanceStatus known;
    known.source = "console";
    const InstanceAttachment attachment{InstanceEndpoint::address("127.0.0.1", port), benchKey(), known,
                                        InstanceOrigin::address({"127.0.0.1", port}), true};
    AttachedInstance window(attachment, 0);
    Steady::time_point began, live, stored;
    QObject::connect(&window, &AttachedInstance::linkChanged, [&] {
        if (window.link() == AttachedInstance::Link::loading() && began == Steady::time_point{}) began = Steady::now();
        if (window.link() == AttachedInstance::Link::live() && live == Steady::time_point{}) live = Steady::now();
    });
    std::vector<double> late;
    QEventLoop wait;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    auto last = Steady::now();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Steady::now();
        if (began != Steady::time_point{} && stored == Steady::time_point{})
            late.push_back(std::max(0.0, secondsBetween(last, now) * 1000 - 10));
        last = now;
        if (live != Steady::time_point{} && window.store().totalCount() >= totalRows) {
            stored = now;
            wait.quit();
        }
    });
    tick.start();
    window.start();
    QTimer::singleShot(600'000, &wait, &QEventLoop::quit);
    wait.exec();
    const double peak = statusMiB("VmHWM") - startRss;
    if (stored == Steady::time_point{}) {
        fmt::print("the window did not catch up: {} rows here\n", window.rowsHere());
        return 1;
    }
    const double toLive = secondsBetween(began, live), toStored = secondsBetween(began, stored);
    const auto timer = BenchSupport::stats(late);
    fmt::print("window, began→live:  {:9.0f} rows/s ({:.2f} s), {:.0f}% of the core rate\n", totalRows / toLive, toLive,
               100 * core.seconds / toLive);
    fmt::print("window, began→rows:  {:9.0f} rows/s ({:.2f} s), {:.0f}% of the core rate\n", totalRows / toStored,
               toStored, 100 * core.seconds / toStored);
    fmt::print("window peak RSS:     {:.1f} MiB above its start\n", peak);
    fmt::print("10 ms GUI timer late: median {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms ({} ticks)\n", timer.median,
               timer.p99, timer.max, late.size());

    window.close();
    window.store().discard();
    listener->stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

// Following another instance's rows: 1,000,000 console rows of store A go through the whole
// viewer path (RowFollower, TLS on loopback, InstanceClient, the row stream's pipe, a
// CaptureSession with an InstanceRowDecoder) into store B, beside a local copy of the same rows
// (scan of A into 1024-row inserts into store C) in the same run. Prints rows/s and MB/s of
// both (MB of the rows' own bytes, the same for both paths), their ratio, and the peak RSS
// after 100,000 and after 1,000,000 rows above the RSS at the start of each path. Both ends of
// the stream run in this process, so its RSS holds the instance's side too.
// Aim: the stream at least 50% of the local copy's rate; RSS flat between the two points and
// under 64 MiB above the start.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "BenchSupport.hpp"
#include "Platform/Directories.hpp"
#include "capture/CaptureSession.hpp"
#include "instance/InstanceClient.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceRowDecoder.hpp"
#include "instance/InstanceWire.hpp"
#include "instance/RowBatch.hpp"
#include "instance/RowFollower.hpp"
#include "store/EventStore.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int64_t totalRows = 1'000'000;
constexpr int64_t firstMark = 100'000;
constexpr size_t insertRows = 1024;

std::map<std::string, double> figures;

using BenchSupport::resetPeak;
using BenchSupport::statusMiB;

struct Folder {
    std::string path;
    Folder() {
        auto temporary = Directories::privateTemporary();
        if (!temporary) {
            std::fprintf(stderr, "InstanceStreamBench: %s\n", temporary.error().text.c_str());
            std::exit(1);
        }
        path = *temporary + "instance-stream-bench-" + std::to_string(::getpid());
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

Folder& folder() {
    static Folder made;
    return made;
}

/// Console rows as the unified log gives them: process, subsystem, category, a message of
/// 40 to 120 bytes, a context now and then.
LogRow consoleRow(int64_t n) {
    static const char* const processes[] = {"kernel_task", "WindowServer", "mDNSResponder", "Lumivane", "launchd"};
    static const char* const subsystems[] = {"com.apple.network", "io.sarnwick.lumivane", "com.apple.xpc"};
    LogRow row;
    row.timestamp = 1'765'000'000.0 + static_cast<double>(n) / 1000.0;
    row.level = static_cast<LumivaneLogLevel>(n % 6);
    row.s0 = processes[n % 5];
    row.s1 = subsystems[n % 3];
    row.s2 = n % 4 ? std::optional<std::string>("default") : std::optional<std::string>("connection");
    row.s3 = std::to_string(1000 + n % 97);
    row.message = "request " + std::to_string(n) + " finished with status " + std::to_string(n % 503) +
                  std::string(static_cast<size_t>(n % 80), 'x');
    if (n % 10 == 0) row.ctx = RowContext{{"attempt", std::to_string(n % 7)}, {"path", "/v1/items"}};
    return row;
}

const std::string& storeA() {
    static const std::string path = [] {
        const auto file = folder().file("A.sqlite");
        auto store = EventStore::open(file, true, SourceDescriptor::console()).value_or(nullptr);
        if (!store) std::abort();
        std::vector<LogRow> rows;
        rows.reserve(insertRows);
        for (int64_t n = 1; n <= totalRows; ++n) {
            rows.push_back(consoleRow(n));
            if (rows.size() == insertRows || n == totalRows) {
                if (!store->writer().insert(rows)) std::abort();
                rows.clear();
            }
        }
        return file;
    }();
    return path;
}

/// Bytes of the rows of A as the row stream packs them before compression.
int64_t streamedRowBytes = 0;

void BM_LocalCopy(benchmark::State& state) {
    const auto& from = storeA();
    for (auto _ : state) {
        const auto to = folder().file("C.sqlite");
        std::filesystem::remove(to);
        auto source = EventStore::open(from, false, SourceDescriptor::console()).value_or(nullptr);
        auto copy = EventStore::open(to, true, SourceDescriptor::console()).value_or(nullptr);
        if (!source || !copy) std::abort();
        resetPeak();
        const double startRss = statusMiB("VmRSS");
        double peakAtMark = 0;
        int64_t copied = 0;
        std::vector<LogRow> rows;
        rows.reserve(insertRows);
        const auto start = std::chrono::steady_clock::now();
        source->reader().scan(0, LogQuery{}, [&](const StoredRow& stored) {
            LogRow& row = rows.emplace_back();
            row.timestamp = static_cast<double>(stored.timestamp()) / 1'000'000.0;
            row.level = LogLevel::fromRaw(stored.level()).value_or(LumivaneLogLevel::Info);
            for (int slot = 0; slot < 8; ++slot)
                if (auto text = stored.text(slot)) row.slot(slot) = std::string(*text);
            row.message = std::string(stored.text(StoredRow::message).value_or(""));
            if (auto context = stored.text(StoredRow::context)) row.ctx = RowContexts::parse(*context);
            if (rows.size() == insertRows) {
                if (!copy->writer().insert(rows)) std::abort();
                copied += static_cast<int64_t>(rows.size());
                rows.clear();
                if (copied >= firstMark && peakAtMark == 0) peakAtMark = statusMiB("VmHWM");
            }
            return true;
        });
        if (!rows.empty() && !copy->writer().insert(rows)) std::abort();
        copied += static_cast<int64_t>(rows.size());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (copied != totalRows || copy->reader().maxSeq().value() != totalRows) std::abort();
        figures["local rows/s"] = static_cast<double>(copied) / seconds;
        figures["local peak RSS MiB above start at 100k"] = peakAtMark - startRss;
        figures["local peak RSS MiB above start at 1M"] = statusMiB("VmHWM") - startRss;
        state.SetIterationTime(seconds);
    }
}

using BenchSupport::benchKey;
using BenchSupport::Loop;

/// The instance: greets one viewer and follows store A for its "rows" request until the
/// viewer leaves. Returns what the follower sent.
asio::awaitable<RowFollower::Sent> serveRows(asio::ip::tcp::acceptor& acceptor, std::string store) {
    auto fd = co_await InstanceConnection::accept(acceptor);
    auto connection = co_await InstanceConnection::establishAccepted(std::move(fd), benchKey(), 10s);
    auto hello = co_await connection->receiveFrame();
    const auto greeting = InstanceWire::readRequest(hello.payload);
    if (!greeting) std::abort();
    InstanceReply welcome;
    welcome.id = greeting->id;
    welcome.ok = true;
    welcome.v = InstanceWire::version;
    auto welcomeFrame = InstanceWire::frame(InstanceWire::messageKind, InstanceWire::encode(welcome));
    co_await connection->sendFrame(std::move(welcomeFrame));

    auto asked = co_await connection->receiveFrame();
    const auto request = InstanceWire::readRequest(asked.payload);
    if (!request || request->op != "rows") std::abort();
    RowFollower::Place place = [store]() -> asio::awaitable<std::optional<InstanceStore>> {
        co_return InstanceStore(store, SourceDescriptor::console());
    };
    auto follower = std::make_shared<RowFollower>(connection, *request, place);
    // Touched on the follower's strand only, but for the promise.
    struct Task {
        asio::cancellation_signal cancel;
        bool done = false;
        std::promise<void> ended;
    };
    auto task = std::make_shared<Task>();
    auto running = follower->run();
    asio::co_spawn(connection->strand(), std::move(running),
                   asio::bind_cancellation_slot(task->cancel.slot(), [task](std::exception_ptr, std::string) {
                       task->done = true;
                       task->ended.set_value();
                   }));
    InstanceReply answer;
    answer.id = request->id;
    answer.ok = true;
    auto answerFrame = InstanceWire::frame(InstanceWire::messageKind, InstanceWire::encode(answer));
    co_await connection->sendFrame(std::move(answerFrame));
    // The viewer sends nothing more: the next read ends when it leaves. Then the follower,
    // which may be waiting for new rows, is stopped.
    try {
        co_await connection->receiveFrame();
    } catch (const InstanceError&) {}
    asio::post(connection->strand(), [task] {
        if (!task->done) task->cancel.emit(asio::cancellation_type::terminal);
    });
    auto ended = task->ended.get_future();
    while (ended.wait_for(0s) != std::future_status::ready) {
        asio::steady_timer pause(co_await asio::this_coro::executor, 10ms);
        co_await pause.async_wait(asio::use_awaitable);
    }
    connection->cancel();
    co_return follower->sent();
}

/// The viewer side: its client, its row stream (whose events must stay consumed: dropping
/// them ends the stream) and the capture reader's end gate.
struct Viewer {
    std::shared_ptr<InstanceClient> client;
    std::shared_ptr<InstanceRowStream> stream;
    std::optional<AsyncStream<InstanceRowStream::Event>> events;
    std::shared_ptr<CaptureSession::Gate> gate = std::make_shared<CaptureSession::Gate>();
};

/// Connects, asks for every row and hands the stream's pipe to a capture reader that writes
/// store B.
asio::awaitable<void> follow(uint16_t port, CaptureSession& session, Viewer& viewer) {
    viewer.client = co_await InstanceClient::connect("127.0.0.1", port, benchKey(), 10);
    viewer.stream = co_await viewer.client->rows(LumivaneLogLevel::Trace, "", std::nullopt, 10);
    viewer.events.emplace(viewer.stream->events());
    for (;;) {
        auto event = co_await viewer.events->next();
        if (!event) std::abort();
        if (auto* rows = std::get_if<InstanceRowStream::Rows>(&*event)) {
            auto gate = viewer.gate;
            session.run(
                rows->fd.release(), [] { return std::make_unique<InstanceRowDecoder>(); }, [gate] { gate->signal(); });
            co_return;
        }
    }
}

void BM_InstanceStream(benchmark::State& state) {
    const auto& from = storeA();
    Loop loop;
    for (auto _ : state) {
        const auto to = folder().file("B.sqlite");
        std::filesystem::remove(to);
        // The viewer's store exists before its capture reader opens it, as the app makes it.
        if (!EventStore::open(to, true, SourceDescriptor::console()).value_or(nullptr)) std::abort();
        auto acceptor = InstanceConnection::listen(loop.io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
        if (!acceptor) std::abort();
        const uint16_t port = acceptor->local_endpoint().port();
        resetPeak();
        const double startRss = statusMiB("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        auto served = asio::co_spawn(loop.io, serveRows(*acceptor, from), asio::use_future);
        CaptureSession session(to, SourceDescriptor::console());
        Viewer viewer;
        loop.run([](uint16_t p, CaptureSession& s, Viewer& v) -> asio::awaitable<bool> {
            co_await follow(p, s, v);
            co_return true;
        }(port, session, viewer));

        auto reader = EventStore::open(to, false, SourceDescriptor::console()).value_or(nullptr);
        if (!reader) std::abort();
        double peakAtMark = 0;
        for (;;) {
            const int64_t arrived = reader->reader().maxSeq().value();
            if (peakAtMark == 0 && arrived >= firstMark) peakAtMark = statusMiB("VmHWM");
            if (arrived >= totalRows) break;
            if (std::chrono::steady_clock::now() - start > 600s) {
                std::fprintf(stderr, "InstanceStreamBench: only %lld rows arrived\n", static_cast<long long>(arrived));
                std::abort();
            }
            std::this_thread::sleep_for(2ms);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double peakAtEnd = statusMiB("VmHWM");
        viewer.client->close();
        if (!viewer.gate->wait(30)) std::abort();
        const auto sent = served.get();
        asio::post(loop.io, [&acceptor] { acceptor->close(); });
        // The events go on the loop, where they were consumed.
        asio::post(loop.io, [&viewer] { viewer.events.reset(); });
        loop.run([]() -> asio::awaitable<bool> { co_return true; }());
        streamedRowBytes = sent.bytes;
        figures["stream rows/s"] = static_cast<double>(totalRows) / seconds;
        figures["stream wire MB/s"] = static_cast<double>(sent.wireBytes) / seconds / 1e6;
        figures["stream peak RSS MiB above start at 100k"] = peakAtMark - startRss;
        figures["stream peak RSS MiB above start at 1M"] = peakAtEnd - startRss;
        state.SetIterationTime(seconds);
    }
}

BENCHMARK(BM_LocalCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstanceStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double rowMB = static_cast<double>(streamedRowBytes) / 1e6;
    if (figures.count("local rows/s") && rowMB > 0)
        figures["local MB/s (row bytes)"] = rowMB * figures["local rows/s"] / static_cast<double>(totalRows);
    if (figures.count("stream rows/s") && rowMB > 0)
        figures["stream MB/s (row bytes)"] = rowMB * figures["stream rows/s"] / static_cast<double>(totalRows);
    for (const auto& [name, value] : figures) std::printf("%-42s %12.1f\n", name.c_str(), value);
    if (figures.count("stream rows/s") && figures.count("local rows/s"))
        std::printf("stream / local copy                        %11.0f%% (aim >= 50%%)\n",
                    100 * figures["stream rows/s"] / figures["local rows/s"]);
    return 0;
}

// App: the instance directory watching 64 instances.
// 64 in-process instances on loopback (real listeners, real TLS connections), each reporting a
// status whose row count grows, watched by the directory for 60 s on the GUI thread. Prints the
// GUI thread's CPU share, status requests per second and how often the entries were re-sorted;
// beside it, in the same run, the survey that `lumivane status` makes of the same 64 (connect,
// one status each, all at once). Aims: under 2 % of a core, no re-sort on count-only changes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <fmt/format.h>

#include "Instances/InstanceDirectory.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Settings.hpp"
#include "instance/InstanceClient.hpp"
#include "instance/InstanceListener.hpp"

namespace {

// The instance constructor and the printed summary use this count, while the benchmark's name
// spells out 64, so a change here has to be carried into the name as well.
constexpr int instanceCount = 64;
// Covers the measured window only. The 10 s of settling before it and the 200 ms after it come on
// top, so a run takes over 70 s.
constexpr auto watchFor = std::chrono::seconds(60);

// CPU time of the calling thread alone, so work done on other threads is left out. A difference of
// two readings means something only when both are taken on the same thread. For example, 2 s and
// 500,000,000 ns give 2.5.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

/// Runs the Qt event loop, sleeping while nothing is due (a polling loop would be the main cost).
void runEventLoopFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// The status handlers keep a pointer to this object, so it must stay in place while its listeners
// live. Members are destroyed in reverse order, so the request counter declared above the
// listeners outlives them.
struct Instances {
    InstanceKey key;
    std::atomic<int64_t> requests{0};
    std::vector<std::shared_ptr<InstanceListener>> listeners;
    std::vector<uint16_t> ports;
    asio::io_context io;
    std::thread thread;

    Instances() {
        key.secret.fill(0x5A);
        for (int i = 0; i < instanceCount; ++i) {
            InstanceListener::Handlers handlers;
            // The index is written as eight hex digits, so the names run from "Lumivane 00000000"
            // to "Lumivane 0000003F" and no two are alike.
            const std::string name = fmt::format("Lumivane {:08X}", i);
            // The name is captured by value because the loop variable is gone by the time a status
            // is asked for.
            handlers.status = [this, name]() -> asio::awaitable<InstanceStatus> {
                InstanceStatus status;
                status.name = name;
                status.machine = "bench";
                status.startedAt = 1'765'000'000;
                status.source = "console";
                status.capturing = true;
                status.toolVersion = "bench";
                status.protocolVersion = 1;
                // One counter serves every instance, so each reply carries a number not given
                // before, and the same counter later yields the requests per second.
                status.rows = ++requests;  // only the count changes
                co_return status;
            };
            InstanceListener::Options options;
            listeners.push_back(InstanceListener::make(name, key, options, handlers));
        }
        for (auto& listener : listeners) {
            std::promise<uint16_t> port;
            auto started = port.get_future();
            // The callback holds the promise by reference. That holds up because the run below
            // returns only after the start has completed, still inside this pass. A failed start
            // is recorded as port 0.
            asio::co_spawn(io, listener->start(), [&port](std::exception_ptr failure, uint16_t value) {
                port.set_value(failure ? 0 : value);
            });
            io.run();
            // A context that ran out of work stays stopped until it is restarted. Without this,
            // the next pass's run would return at once and its future would never be ready.
            io.restart();
            ports.push_back(started.get());
        }
    }
    ~Instances() {
        for (auto& listener : listeners) listener->stop();
    }
};

void BM_DirectoryWatches64Instances(benchmark::State& state) {
    for (auto _ : state) {
        Instances instances;
        // This computer's key file holds the instances' key: each is opened by the first key.
        char folder[] = "/tmp/lumivane-bench-XXXXXX";
        if (!mkdtemp(folder)) state.SkipWithError("no temporary folder");
        const std::string keyFile = std::string(folder) + "/instance.key";
        {
            // The file gets the key's text form and a newline, with access for the owner only. A
            // short write counts as a failure, like a failed open.
            const int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const auto text = instances.key.text() + "\n";
            if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                state.SkipWithError("cannot write the key file");
            ::close(fd);
        }
        Settings settings{""};
        InstanceDirectory::Setup setup = InstanceDirectory::Setup::standard();
        // The standard setup's options are replaced by default ones with the search off, so the
        // directory is given just the loopback ports opened above.
        setup.options = {};
        setup.options.search = false;
        for (auto port : instances.ports) setup.options.addresses.push_back({"127.0.0.1", port});
        // The directory gets a pointer to the settings, which are declared before it and so
        // outlive it.
        setup.settings = &settings;
        setup.keyFile = keyFile;
        InstanceDirectory directory(std::move(setup));

        int sorts = 0;
        std::vector<InstanceOrigin> order;
        QObject::connect(&directory, &InstanceDirectory::entriesChanged, [&] {
            std::vector<InstanceOrigin> now;
            for (const auto& e : directory.entries()) now.push_back(e.id);
            // A change counts as a re-sort only if the number of entries is the same and their ids
            // differ by position. Going from A, B to B, A adds one; going from A, B to A, B, C
            // adds none.
            if (now.size() == order.size() && now != order) ++sorts;
            order = std::move(now);
        });
        directory.watch();
        // Settle: every entry connected with its first status.
        runEventLoopFor(std::chrono::seconds(10));
        int connected = 0;
        for (const auto& e : directory.entries()) connected += e.link == InstanceDirectory::Link::connected();
        // Reordering while the entries were still connecting is dropped, so the figure covers the
        // watched window alone.
        sorts = 0;

        // Starting values are subtracted at the end, which keeps the settling phase out of the
        // request, CPU and wall figures.
        const auto requestsBefore = instances.requests.load();
        const double cpuBefore = threadCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        runEventLoopFor(watchFor);
        const double cpu = threadCpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double requests = static_cast<double>(instances.requests.load() - requestsBefore);
        // The figures are already taken here, so the cost of stopping and of the short event loop
        // run after it is not counted.
        directory.unwatch();
        runEventLoopFor(std::chrono::milliseconds(200));
        std::filesystem::remove_all(folder);

        // The survey `lumivane status` makes, of the same instances.
        std::vector<DiscoveredInstance> found;
        for (auto port : instances.ports)
            found.push_back({fmt::format("p{}", port), InstanceEndpoint::address("127.0.0.1", port)});
        // Yields the complete list once and then finishes, so the survey has its instances at once
        // and no wait for a search enters its time.
        InstanceClient::Instances<DiscoveredInstance> list = [found](bool) {
            auto parts = AsyncStream<std::vector<DiscoveredInstance>>::make();
            parts.continuation.yield(found);
            parts.continuation.finish();
            return std::move(parts.stream);
        };
        // The survey's context is run by this same thread, so the thread's CPU clock covers the
        // work done on it.
        asio::io_context io;
        const double surveyCpuBefore = threadCpuSeconds();
        const auto surveyStart = std::chrono::steady_clock::now();
        size_t answered = 0;
        auto surveying = InstanceClient::survey<DiscoveredInstance>(instances.key, false, 0.2, list);
        asio::co_spawn(io, std::move(surveying), [&](std::exception_ptr, auto results) {
            // Adds one for each result that holds a status; a result holding anything else adds
            // nothing.
            for (const auto& r : results) answered += std::holds_alternative<InstanceStatus>(r.status);
        });
        io.run();
        const double surveySeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - surveyStart).count();
        const double surveyCpu = threadCpuSeconds() - surveyCpuBefore;

        state.counters["connected"] = connected;
        // CPU seconds over wall seconds: 0.6 s of CPU in a 60 s window gives 1.0.
        state.counters["gui_cpu_percent"] = 100.0 * cpu / wall;
        state.counters["status_per_s"] = requests / wall;
        state.counters["resorts"] = sorts;
        state.counters["survey_s"] = surveySeconds;
        state.counters["survey_answered"] = static_cast<double>(answered);
        fmt::print(stderr,
                   "directory: {} of {} connected; GUI thread {:.2f} % of a core over {:.0f} s; {:.1f} status "
                   "requests/s; {} re-sorts (aim: under 2 %, none)\n"
                   "lumivane status survey of the same {}: {} answered in {:.3f} s ({:.3f} s CPU on its thread)\n",
                   connected, instanceCount, 100.0 * cpu / wall, wall, requests / wall, sorts, instanceCount, answered,
                   surveySeconds, surveyCpu);
    }
}
// The fixed count keeps the library from repeating a run of over a minute to steady its timing.
BENCHMARK(BM_DirectoryWatches64Instances)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Event loops and timers need the application object, so it is made before any benchmark runs.
    // The benchmark body runs on this main thread, which is why its thread clock reads the GUI
    // thread.
    QCoreApplication app(argc, argv);
    GuiActor::context();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

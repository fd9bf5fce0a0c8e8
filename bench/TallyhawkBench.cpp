// The statistics client's two costs that callers and the disk see:
//  - 100,000 signal calls while an upload is held (the worker busy with its queue meanwhile),
//    beside pushes of the same request into a bare locked deque, the floor any queue pays;
//    each call is timed, so the slowest one shows whether a caller was ever held up;
//  - persisting a full buffer (1000 waiting + 1000 arrived during a send) beside an atomic
//    write of the same bytes.
// Aims: enqueue within 2x the floor and never blocked; persist under 20 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "BenchSupport.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Directories.hpp"
#include "Tallyhawk/SignalBuffer.hpp"
#include "Tallyhawk/TallyhawkClient.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// Shared by the signal benchmark and its floor, so that their total times can be divided by one
// another directly.
constexpr int calls = 100'000;

// One run of all the calls: its total time and its slowest single call. Zero seconds means that
// nothing has been recorded yet.
struct Figures {
    double seconds = 0;
    double slowestMicroseconds = 0;
};
// Filled by the benchmarks and read by main once they have all run. A benchmark left out by a
// filter leaves its figure at zero, and main then skips that comparison.
Figures signalFigures, floorFigures;
double persistSeconds = 0, atomicSeconds = 0;

// Keeps the fastest run together with that run's own slowest call, not the smallest of each. After
// 40 ms with 900 us and then 35 ms with 1200 us, it holds 35 ms and 1200 us.
void recordBest(Figures& best, double seconds, double slowest) {
    if (best.seconds == 0 || seconds < best.seconds) best = {seconds, slowest};
}
void recordBest(double& best, double seconds) {
    if (best == 0 || seconds < best) best = seconds;
}

// A fresh directory for one benchmark, removed with its contents when the object goes. Don't copy
// it: each copy would remove the same directory. Whatever works in it must be gone first, so
// declare it ahead of its users.
class Folder {
public:
    Folder() {
        auto base = Directories::privateTemporary();
        if (!base) throw std::runtime_error(base.error().text);
        // mkdtemp replaces the six trailing X in place, hence a writable string, which afterwards
        // holds the real path.
        std::string pattern = *base + "tallyhawk-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder() {
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// Takes every batch and never answers: the upload stays in flight.
struct HeldTransport : SignalTransport {
    // Done is dropped without being called, so the sender never learns of a success or a failure.
    void send(const std::string&, const std::vector<Signal>&, Done) override {}
};

// Everything but the type is fixed. "waiting" and "arrived" have seven letters each, so both
// halves of the full buffer take the same space when written.
Signal sample(const std::string& type) {
    Signal s;
    s.signalType = type;
    s.timestamp = "2025-03-01T09:30:05Z";
    s.appVersion = "0.1.0";
    s.buildNumber = "unknown";
    s.osName = "Linux";
    s.osVersion = "12 (build 6.1.0-18-amd64)";
    s.deviceModel = "x86_64";
    s.deviceType = "desktop";
    s.locale = "en_US";
    s.language = "en";
    s.region = "Europe/Berlin";
    s.countryCode = "US";
    s.installationHash = std::string(64, 'a');
    s.metadata = Metadata{{"source", "bench"}};
    return s;
}

// Every iteration sets up a new folder and client off the clock, so no run inherits the queue or
// files of the one before.
void BM_SignalWhileUploadHeld(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        TallyhawkClient::Settings settings;
        settings.directory = folder.path;
        settings.ingestURL = "https://ingest.invalid";
        // Far longer than the run, so that no timed flush falls into the measured calls.
        settings.flushInterval = std::chrono::hours(1);
        // Replaces the network transport, so nothing is sent to the address above, whose .invalid
        // ending is reserved never to resolve.
        settings.makeTransport = [](const std::string&, const TallyhawkOptions&, TallyhawkClient::Poster) {
            return std::make_shared<HeldTransport>();
        };
        auto client = std::make_unique<TallyhawkClient>(settings);
        client->configure("bench", "key", TallyhawkOptions());
        for (int i = 0; i < 19; ++i) client->signal("warm-up");  // with "app_open": 20, a send starts
        // Lets the warm-up calls be worked off before timing starts; otherwise the measured calls
        // would queue up behind them.
        client->waitIdle(TallyhawkClient::Idle::messages);
        state.ResumeTiming();

        double slowest = 0;
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            // The two clock readings per call are also part of the total. The floor takes them in
            // the same way, so they weigh on both sides and draw the ratio slightly towards 1.
            const auto before = Clock::now();
            client->signal("tap", std::nullopt, Metadata{{"n", "1"}});
            slowest = std::max(slowest, std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        recordBest(signalFigures, seconds, slowest);
        state.counters["slowest_us"] = slowest;
        // Explicit because the client would otherwise be destroyed at the end of the scope, after
        // timing has resumed. It also has to go before the folder does.
        client.reset();  // handles what is queued, off the clock
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(calls) * state.iterations());
}
// The count is fixed because one iteration is already 100,000 calls, and each leaves a long queue
// to clear up.
BENCHMARK(BM_SignalWhileUploadHeld)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same request, pushed into a bare locked deque that nobody takes from.
struct Request {
    std::string type;
    std::optional<std::string> screenName;
    std::optional<Metadata> metadata;
};

void BM_LockedDequeFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::mutex lock;
        std::deque<Request> queue;
        double slowest = 0;
        const auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            const auto before = Clock::now();
            // Built inside the timed span, since a signal call has to make its metadata too, but
            // outside the lock, which covers the push alone.
            Request request{"tap", std::nullopt, Metadata{{"n", "1"}}};
            {
                // This scope frees the lock before the clock is read again, so unlocking counts as
                // part of the push.
                std::lock_guard guard(lock);
                queue.push_back(std::move(request));
            }
            slowest = std::max(slowest, std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        }
        recordBest(floorFigures, std::chrono::duration<double>(Clock::now() - start).count(), slowest);
        state.counters["slowest_us"] = slowest;
        state.PauseTiming();
        // Emptied while timing is paused; the deque's destructor runs after timing resumes and
        // would otherwise put 100,000 deallocations on the clock.
        queue.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(calls) * state.iterations());
}
BENCHMARK(BM_LockedDequeFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PersistFullBuffer(benchmark::State& state) {
    Folder folder;
    SignalBuffer buffer(folder.path);
    buffer.deferPersist();
    for (int i = 0; i < 1000; ++i) buffer.add(sample("waiting"));
    buffer.configure("bench", std::make_shared<HeldTransport>());
    buffer.flush();  // held for good: what comes next waits apart
    for (int i = 0; i < 1000; ++i) buffer.add(sample("arrived"));
    // Checks that the signals really are split into 1000 and 1000. An error set before the loop
    // keeps it from running, so a half-filled buffer yields no figure.
    if (buffer.signals().size() != 1000 || buffer.pendingSignals().size() != 1000)
        state.SkipWithError("buffer not full");
    for (auto _ : state) {
        // Timed by hand beside the library's own measurement, because main needs the best time in
        // seconds for its ratio.
        const auto start = Clock::now();
        if (!buffer.persist()) state.SkipWithError("persist failed");
        recordBest(persistSeconds, std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Size of the file that persist left behind, in units of 1000 bytes. Compare it with the same
    // counter of the atomic write to see that both wrote alike.
    state.counters["file_KB"] = static_cast<double>(std::filesystem::file_size(buffer.signalsFilePath())) / 1000;
}
BENCHMARK(BM_PersistFullBuffer)->Unit(benchmark::kMillisecond)->Iterations(20);

// The list is built and turned into text before the loop, so only the file write is timed. What
// persist takes beyond this is its own work around the write.
void BM_AtomicWriteSameBytes(benchmark::State& state) {
    Folder folder;
    Json::Value list = Json::Value::array();
    for (int i = 0; i < 1000; ++i) list.push_back(sample("waiting").toJson());
    for (int i = 0; i < 1000; ++i) list.push_back(sample("arrived").toJson());
    const std::string bytes = Json::dump(list);
    const std::string path = folder.path + "/signals.json";
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!AtomicFile::write(path, bytes)) state.SkipWithError("write failed");
        recordBest(atomicSeconds, std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["file_KB"] = static_cast<double>(bytes.size()) / 1000;
}
BENCHMARK(BM_AtomicWriteSameBytes)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (!BenchSupport::runBenchmarks(argc, argv)) return 1;
    // Both figures are needed for a ratio, so running just one of the pair prints nothing here.
    // Nanoseconds per call are the total over the calls: 20 ms over 100,000 make 200 ns.
    if (signalFigures.seconds > 0 && floorFigures.seconds > 0) {
        std::printf("signal:  %d calls in %.1f ms (%.0f ns each, slowest %.1f us)\n", calls,
                    signalFigures.seconds * 1e3, signalFigures.seconds * 1e9 / calls,
                    signalFigures.slowestMicroseconds);
        std::printf("floor:   %d pushes in %.1f ms (%.0f ns each, slowest %.1f us)\n", calls,
                    floorFigures.seconds * 1e3, floorFigures.seconds * 1e9 / calls, floorFigures.slowestMicroseconds);
        std::printf("ratio: a signal call costs %.2fx a bare locked push (aim: at most 2x)\n",
                    signalFigures.seconds / floorFigures.seconds);
    }
    if (persistSeconds > 0 && atomicSeconds > 0) {
        std::printf("persist of 1000 + 1000 signals: %.2f ms (aim: under 20 ms)\n", persistSeconds * 1e3);
        std::printf("atomic write of the same bytes: %.2f ms\n", atomicSeconds * 1e3);
        std::printf("ratio: persist costs %.2fx the bare atomic write\n", persistSeconds / atomicSeconds);
    }
    return 0;
}

// Decoding a .dlt file of over a million messages, beside COVESA's dlt-convert printing the
// same file as text. The file repeats a capture recorded from dlt-daemon
// (Tests/Fixtures/dlt/daemon-capture.dlt) and is written to a private temporary folder first.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "decoders/DLTDecoder.hpp"
#include "PeerProcess.hpp"
#include "RepeatedDLTFile.hpp"

namespace {

// Times DLTDecoder and dlt-convert on one generated file and prints the best time of each with
// their ratio. The file is made by the first call of benchFile and shared by every later caller.
// The benchmarks leave their best times in two globals, which main reads once they have run; a
// zero there means no time was recorded, and the lines that need it are not printed.
constexpr size_t wantedMessages = 1'000'000;

// The message count is what a full decode must yield, the byte count feeds the throughput figure,
// and the folder is kept so that main can delete it.
struct BenchFile {
    std::string folder;
    std::string path;
    size_t messages = 0;
    size_t bytes = 0;
};

// A local static is initialised once, on first use. Both benchmarks call this before their timed
// loop, so writing the file is not measured.
BenchFile& benchFile() {
    static BenchFile file = [] {
        BenchFile made;
        made.folder = BenchSupport::makeBenchFolder("DLTDecoderBench", "dlt-bench");
        const auto written = BenchSupport::writeRepeatedDLTFile(made.folder + "/repeated.dlt", wantedMessages,
                                                                "DLTDecoderBench");
        made.path = written.path;
        made.messages = written.messages;
        made.bytes = written.bytes;
        return made;
    }();
    return file;
}

double ourSeconds = 0;      // best time of one decode
double convertSeconds = 0;  // best time of one dlt-convert run

// Zero stands for no time yet, so the first run is always taken: 2.0, 1.8 and 1.9 leave 1.8.
void recordBest(double& best, double seconds) {
    if (best == 0 || seconds < best) best = seconds;
}

/// Reads the file in 64 KiB slices, as the capture reader does, and decodes every message.
void BM_DLTDecoder(benchmark::State& state) {
    const BenchFile& file = benchFile();
    std::string buffer(64 * 1024, '\0');
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        // A new decoder for each pass keeps a partial message or other state from carrying over
        // into the next count.
        DLTDecoder decoder([] { return 0.0; });
        size_t rows = 0;
        for (;;) {
            // A message can straddle two slices, so the decoder has to keep the unfinished tail
            // between calls; the count check after the loop would show a loss.
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            // A failed open ends here too, since reading descriptor -1 fails. That leaves zero
            // rows for the count check.
            if (n <= 0) break;
            rows += decoder.consume(std::string_view(buffer.data(), static_cast<size_t>(n))).size();
        }
        ::close(fd);
        recordBest(ourSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (rows != file.messages) state.SkipWithError("decoded a different number of messages");
        benchmark::DoNotOptimize(rows);
    }
    state.counters["messages"] = static_cast<double>(file.messages);
    // The rate counter divides by elapsed time, so it needs the messages of all iterations
    // together, not of one pass.
    state.counters["msgs/s"] = benchmark::Counter(
        static_cast<double>(file.messages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(file.bytes) * state.iterations());
}
BENCHMARK(BM_DLTDecoder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// `dlt-convert -a file > /dev/null` on the same file.
void BM_DLTConvert(benchmark::State& state) {
    const BenchFile& file = benchFile();
    BenchSupport::timeDLTConvert(state, file.path, convertSeconds);
    state.counters["messages"] = static_cast<double>(file.messages);
    state.counters["msgs/s"] = benchmark::Counter(
        static_cast<double>(file.messages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(file.bytes) * state.iterations());
}
// Wall time matters here because the work is done in another process, whose CPU time is not part
// of this one's.
BENCHMARK(BM_DLTConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (!BenchSupport::runBenchmarks(argc, argv)) return 1;
    const BenchFile& file = benchFile();
    std::printf("DLT file: %zu messages, %.1f MB\n", file.messages, static_cast<double>(file.bytes) / 1e6);
    if (ourSeconds > 0)
        std::printf("DLTDecoder:     %.3f s  (%.0f messages/s)\n", ourSeconds,
                    static_cast<double>(file.messages) / ourSeconds);
    if (convertSeconds > 0)
        std::printf("dlt-convert -a: %.3f s  (%.0f messages/s)\n", convertSeconds,
                    static_cast<double>(file.messages) / convertSeconds);
    if (ourSeconds > 0 && convertSeconds > 0)
        std::printf("ratio: DLTDecoder is %.1fx faster than dlt-convert -a (aim: at least 10x)\n",
                    convertSeconds / ourSeconds);
    // The overload with an error code does not throw, so a failed cleanup leaves the exit status
    // alone.
    std::error_code ignored;
    std::filesystem::remove_all(file.folder, ignored);
    return 0;
}

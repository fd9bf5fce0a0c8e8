// Finding the next DLT message after bytes that are none: 16 MB of random bytes between two
// runs of the capture recorded from dlt-daemon (Tests/Fixtures/dlt/daemon-capture.dlt), read as
// a .dlt file (the messages behind storage headers, beside COVESA's dlt-convert -a on the same
// file) and as a daemon's TCP stream (the same messages bare, in the slices a socket delivers).
// Both must skip noise at 50 MB/s or more on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "BenchSupport.hpp"
#include "PeerProcess.hpp"
#include "decoders/DLTDecoder.hpp"

namespace {

constexpr size_t noiseBytes = 16u << 20;
constexpr size_t captureRuns = 20;  // of the recorded capture before and after the noise

struct Inputs {
    std::string folder;
    std::string filePath;
    std::string file;    // messages behind storage headers, then noise, then messages
    std::string stream;  // the same messages bare, around the same noise
    size_t messages = 0;
};

std::string withoutStorageHeaders(const std::string& capture) {
    std::string out;
    for (size_t at = 0; at + 20 <= capture.size();) {
        const size_t length = static_cast<uint8_t>(capture[at + 18]) << 8 | static_cast<uint8_t>(capture[at + 19]);
        out.append(capture, at + 16, length);
        at += 16 + length;
    }
    return out;
}

Inputs& inputs() {
    static Inputs made = [] {
        Inputs in;
        std::ifstream capture(std::string(LUMIVANE_FIXTURES_DIR) + "/dlt/daemon-capture.dlt", std::ios::binary);
        std::ostringstream read;
        read << capture.rdbuf();
        const std::string stored = read.str();
        const std::string bare = withoutStorageHeaders(stored);
        const size_t perRun = DLTDecoder([] { return 0.0; }).consume(stored).size();
        if (perRun == 0) {
            std::fprintf(stderr, "DLTResyncBench: the recorded capture is missing\n");
            std::exit(1);
        }
        std::mt19937 random(69);
        std::string noise(noiseBytes, '\0');
        for (auto& byte : noise) byte = static_cast<char>(random() & 0xFF);
        for (size_t run = 0; run < captureRuns; ++run) in.file += stored, in.stream += bare;
        in.file += noise;
        in.stream += noise;
        for (size_t run = 0; run < captureRuns; ++run) in.file += stored, in.stream += bare;
        in.messages = 2 * captureRuns * perRun;
        in.folder = BenchSupport::makeBenchFolder("DLTResyncBench", "dlt-resync");
        in.filePath = in.folder + "/noise-between.dlt";
        std::ofstream(in.filePath, std::ios::binary)
            .write(in.file.data(), static_cast<std::streamsize>(in.file.size()));
        return in;
    }();
    return made;
}

double fileSeconds = 0, streamSeconds = 0, convertSeconds = 0;
size_t fileRows = 0, streamRows = 0;

/// Decodes `bytes` in slices of `slice` as `input`, then ends it; the rows made.
size_t decodeAll(const std::string& bytes, size_t slice, DecoderInput input) {
    DLTDecoder decoder([] { return 0.0; }, input);
    size_t rows = 0;
    for (size_t pos = 0; pos < bytes.size(); pos += slice)
        rows += decoder.consume(std::string_view(bytes).substr(pos, slice)).size();
    return rows + decoder.finish().size();
}

/// The file as load_file reads it (64 KiB reads), or the stream as a daemon's socket delivers
/// it (slices of one TCP segment).
void BM_DLTWithNoise(benchmark::State& state, DecoderInput input) {
    const Inputs& in = inputs();
    const bool file = input == DecoderInput::file;
    const std::string& bytes = file ? in.file : in.stream;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const size_t rows = decodeAll(bytes, file ? 64 * 1024 : 1448, input);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double& best = file ? fileSeconds : streamSeconds;
        if (best == 0 || seconds < best) best = seconds;
        (file ? fileRows : streamRows) = rows;
        if (rows < in.messages) state.SkipWithError("lost messages after the noise");
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK_CAPTURE(BM_DLTWithNoise, file, DecoderInput::file)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_DLTWithNoise, stream, DecoderInput::live)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

/// `dlt-convert -a file > /dev/null` on the same file.
void BM_DLTConvertWithNoise(benchmark::State& state) {
    BenchSupport::timeDLTConvert(state, inputs().filePath, convertSeconds);
    state.SetBytesProcessed(static_cast<int64_t>(inputs().file.size()) * state.iterations());
}
BENCHMARK(BM_DLTConvertWithNoise)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (!BenchSupport::runBenchmarks(argc, argv)) return 1;
    const Inputs& in = inputs();
    const auto rate = [](size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; };
    std::printf("noise: %.1f MB of random bytes between %zu messages\n", static_cast<double>(noiseBytes) / 1e6,
                in.messages);
    if (fileSeconds > 0)
        std::printf("DLTDecoder, file:   %.3f s  %.0f MB/s  (%zu rows; aim: at least 50 MB/s)\n", fileSeconds,
                    rate(in.file.size(), fileSeconds), fileRows);
    if (streamSeconds > 0)
        std::printf("DLTDecoder, stream: %.3f s  %.0f MB/s  (%zu rows; aim: at least 50 MB/s)\n", streamSeconds,
                    rate(in.stream.size(), streamSeconds), streamRows);
    if (convertSeconds > 0)
        std::printf("dlt-convert -a:     %.3f s  %.0f MB/s\n", convertSeconds, rate(in.file.size(), convertSeconds));
    if (fileSeconds > 0 && convertSeconds > 0)
        std::printf("ratio: DLTDecoder reads the file %.1fx as fast as dlt-convert -a\n", convertSeconds / fileSeconds);
    std::error_code ignored;
    std::filesystem::remove_all(in.folder, ignored);
    return 0;
}

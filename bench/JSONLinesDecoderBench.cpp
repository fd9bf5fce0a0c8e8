// Throughput of the three JSON-lines decoders on 100 MB of generated, realistic input, fed in
// the 64 KiB slices the capture reader reads. Prints MB/s (bytes_per_second) and rows/s
// (items_per_second). ConsoleDOMBaseline reads the same console input through a full nlohmann
// document per line, the obvious alternative to the SAX reader the decoders use.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "decoders/ConsoleDecoder.hpp"
#include "decoders/DeviceOSTraceDecoder.hpp"
#include "Platform/Json.hpp"
#include "decoders/LumivaneKitDecoder.hpp"

namespace {

// 100 MiB, or 104,857,600 bytes: the size at which generate() stops adding lines.
constexpr size_t inputBytes = 100u << 20;
// 65,536 bytes, so one pass over the input takes about 1,600 decode calls.
constexpr size_t sliceBytes = 64u << 10;

// The last two words hold a two-byte UTF-8 letter, so a slice's edge can fall inside a character
// as well as inside a line.
const char* const words[] = {"connection", "activating", "request", "finished", "failed", "retry", "cache",
                             "daemon",     "listener",   "peer",    "session",  "token",  "écran", "état"};

// 3 to 27 words joined by spaces. About one word in five gets a number, as in "retry=48213", so
// message lengths and contents vary from line to line.
std::string sentence(std::mt19937& rng) {
    std::string text;
    const int count = 3 + static_cast<int>(rng() % 25);
    for (int i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += words[rng() % std::size(words)];
        if (rng() % 5 == 0) text += "=" + std::to_string(rng() % 100000);
    }
    return text;
}

// The quotes carry backslashes in the output itself, because the text is placed inside a JSON
// string: `\"ln\":12` in the line reads as `"ln":12` once the message is unescaped.
std::string tail(std::mt19937& rng) {
    return R"( ⟦lv1⟧ {\"f\":\"Sync.swift\",\"fn\":\"run()\",\"ln\":)" + std::to_string(rng() % 900) +
           R"(,\"ctx\":{\"user\":\"u)" + std::to_string(rng() % 50) +
           R"(\"},\"app\":\"io.sarnwick.Demo\",\"ver\":\"1.4\"})";
}

// consoleLine and traceLine both pick with rng() % 5, so that modulus has to follow the number of
// entries here.
const char* const types[] = {"Default", "Info", "Debug", "Error", "Fault"};

// One console record on a line of its own. About one message in ten ends in a tail. The seconds
// start at 10 and the fraction at 100000, which keeps both at a fixed width without padding.
std::string consoleLine(std::mt19937& rng) {
    const auto pid = std::to_string(100 + rng() % 4000);
    return R"({"traceID":)" + std::to_string(rng()) + R"(,"eventMessage":")" + sentence(rng) +
           (rng() % 10 == 0 ? tail(rng) : "") +
           R"(","eventType":"logEvent","source":null,"formatString":"%{public}s","activityIdentifier":0,"subsystem":"com.apple.xpc","category":"connection","threadID":)" +
           std::to_string(rng() % 1000000) +
           R"(,"senderImageUUID":"3F1BB5C4-3E4B-3B5A-8B1A-8C1E4C0A5F21","backtrace":{"frames":[{"imageOffset":61012,"imageUUID":"3F1BB5C4-3E4B-3B5A-8B1A-8C1E4C0A5F21"}]},"bootUUID":"","processImagePath":"\/usr\/libexec\/trustd","timestamp":"2024-05-01 12:34:)" +
           std::to_string(10 + rng() % 50) + "." + std::to_string(100000 + rng() % 900000) +
           R"(-0700","senderImagePath":"\/usr\/lib\/system\/libxpc.dylib","machTimestamp":1185727472650,"messageType":")" +
           types[rng() % 5] + R"(","processImageUUID":"0C4A5D1E-7F5B-3A8C-9C1F-2B7E6D4A3C10","processID":)" + pid +
           R"(,"senderProgramCounter":61012,"parentActivityIdentifier":0,"timezoneName":""})" + "\n";
}

std::string traceLine(std::mt19937& rng) {
    return R"({"pid":)" + std::to_string(rng() % 4000) +
           R"(,"processName":"SpringBoard","filename":"/System/Library/CoreServices/SpringBoard.app/SpringBoard","imageNameOffset":1624,"imageOffset":88210,"levelName":")" +
           types[rng() % 5] + R"(","label":{"subsystem":"com.apple.SpringBoard","category":"Icon"},"message":")" +
           sentence(rng) + (rng() % 10 == 0 ? tail(rng) : "") + R"(","threadId":1204,"timestamp":"2024-05-01T12:34:)" +
           std::to_string(10 + rng() % 50) + "." + std::to_string(100000 + rng() % 900000) + R"(+02:00","type":0})" +
           "\n";
}

// Unlike the other two generators, this one puts a tail on every message, so each row carries the
// escaped metadata. Its fraction has three digits, not six.
std::string exportLine(std::mt19937& rng) {
    static const char* const levels[] = {"debug", "info", "notice", "error", "fault"};
    return R"({"timestamp":"2024-05-01T12:34:)" + std::to_string(10 + rng() % 50) + "." +
           std::to_string(100 + rng() % 900) +
           R"(+0200","subsystem":"io.sarnwick.Demo","category":"network","level":")" + levels[rng() % 5] +
           R"(","process":"/private/var/containers/Bundle/Application/9F8E7D6C/Demo.app/Demo","pid":812,"message":")" +
           sentence(rng) + tail(rng) + R"("})" + "\n";
}

// The fixed seed gives the same input on each run of a build, so figures can be compared. Whole
// lines are added until the size is reached, so the input ends in a newline and may run past
// inputBytes by part of a line.
std::string generate(std::string (*line)(std::mt19937&)) {
    std::mt19937 rng(42);
    std::string input;
    // The spare 4,096 bytes take the last line's overrun without a reallocation.
    input.reserve(inputBytes + 4096);
    while (input.size() < inputBytes) input += line(rng);
    return input;
}

// Slices ignore line ends, so `decode` has to keep an unfinished line from one call to the next.
// Every pass ends on a newline, so the next one starts at a fresh line even though the decoder's
// state is kept.
template <class Decode>
void run(benchmark::State& state, const std::string& input, Decode&& decode) {
    int64_t rows = 0;
    for (auto _ : state) {
        // Reset on each pass, so that after the loop it holds one pass's count, which is then
        // multiplied by the iterations.
        rows = 0;
        for (size_t pos = 0; pos < input.size(); pos += sliceBytes) {
            // substr shortens the last slice to what is left.
            auto decoded = decode(std::string_view(input).substr(pos, sliceBytes));
            rows += static_cast<int64_t>(decoded.size());
            // Keeps the compiler from dropping work whose result is otherwise barely used.
            benchmark::DoNotOptimize(decoded);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["rows"] = static_cast<double>(rows);
}

// The input is generated before the timed loop and so is not measured. One decoder serves all the
// passes.
template <class Decoder>
void decoderBenchmark(benchmark::State& state, std::string (*line)(std::mt19937&)) {
    const std::string input = generate(line);
    Decoder decoder;
    run(state, input, [&](std::string_view slice) { return decoder.consume(slice); });
}

void BM_ConsoleDecoder(benchmark::State& state) { decoderBenchmark<ConsoleDecoder>(state, consoleLine); }
void BM_DeviceOSTraceDecoder(benchmark::State& state) { decoderBenchmark<DeviceOSTraceDecoder>(state, traceLine); }
void BM_LumivaneKitDecoder(benchmark::State& state) { decoderBenchmark<LumivaneKitDecoder>(state, exportLine); }

void BM_ConsoleDOMBaseline(benchmark::State& state) {
    const std::string input = generate(consoleLine);
    // Lives outside the callback: a slice can end in the middle of a line, and a splitter made per
    // slice would lose its beginning.
    LineSplitter splitter;
    run(state, input, [&](std::string_view slice) {
        std::vector<LogRow> rows;
        splitter.consume(slice, [&](std::string_view line) {
            auto document = Json::parse(line);
            // A line that does not parse gives no row, and the rest of the slice goes on.
            if (!document) return;
            // The values are given by position, and neighbouring ones share a type, so a swapped
            // pair would still compile. The generated lines have no file, function, line or
            // timestampMicros keys.
            auto record = Json::decode([&] {
                return LogStreamRecord{
                    Json::optional<std::string>(*document, "timestamp"),
                    Json::optional<std::string>(*document, "eventMessage"),
                    Json::optional<std::string>(*document, "eventType"),
                    Json::optional<std::string>(*document, "messageType"),
                    Json::optional<std::string>(*document, "subsystem"),
                    Json::optional<std::string>(*document, "category"),
                    Json::optional<std::string>(*document, "processImagePath"),
                    Json::optional<int64_t>(*document, "processID"),
                    Json::optional<std::string>(*document, "file"),
                    Json::optional<std::string>(*document, "function"),
                    Json::optional<int64_t>(*document, "line"),
                    Json::optional<int64_t>(*document, "timestampMicros"),
                };
            });
            if (!record) return;
            // Rows are built by ConsoleDecoder's own makeRow, so the comparison is mainly about
            // how the JSON is read.
            if (auto row = ConsoleDecoder::makeRow(std::move(*record))) rows.push_back(std::move(*row));
        });
        return rows;
    });
}

}  // namespace

// Three passes are set by hand here and below, in place of the library's own choice of count, so
// each benchmark reads about 300 MiB.
BENCHMARK(BM_ConsoleDecoder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeviceOSTraceDecoder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LumivaneKitDecoder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConsoleDOMBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();

// Row batches of console rows in 1 MiB batches: encode and decode rates (rows/s and MB/s of
// the rows sections), LZFSE beside zlib level 6 and LZ4 on the same sections (ratio, MB/s),
// and the store's insert rate of the same rows in the same run. Aims: encode and decode at
// least 3 times the insert rate; LZFSE's ratio within 10% of zlib's.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>

#include <unistd.h>
#include <string>
#include <vector>

#include "ConsoleRows.hpp"
#include "Platform/SplitMix64.hpp"
#include "instance/InstanceRowDecoder.hpp"
#include "instance/RowBatch.hpp"
#include "Lzfse/Lzfse.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"

namespace {

// Cut-off for one rows section, in encodeAll as well as in rawSections. BM_Compress sizes its
// output buffer from it too, so the three change together.
constexpr size_t batchBytes = 1 << 20;
constexpr size_t rowCount = 200'000;

// Built on the first call and kept for the life of the process. The fixed seed gives the same rows
// on each run, so encode, decode, compression and insert figures all come from the same data.
const std::vector<LogRow>& consoleRows() {
    static const std::vector<LogRow> rows = [] {
        SplitMix64 next{11};
        std::vector<LogRow> out;
        double ts = 1'750'000'000.0;
        for (size_t i = 0; i < rowCount; ++i) {
            LogRow row;
            // Steps are 0 to 4.999 ms, so time never runs backwards, though two neighbouring rows
            // may share a timestamp.
            ts += static_cast<double>(next() % 5000) / 1e6;
            row.timestamp = ts;
            row.level = static_cast<LumivaneLogLevel>(next() % 5);
            auto texts = BenchSupport::consoleRowTexts(next);
            row.message = std::move(texts.message);
            row.s0 = std::move(texts.subsystem);
            row.s1 = std::move(texts.category);
            row.s2 = std::move(texts.process);
            row.s3 = std::move(texts.pid);
            row.s4 = "0x" + std::to_string(next() % 100000);
            out.push_back(std::move(row));
        }
        return out;
    }();
    return rows;
}

RowBatch::Columns columnsOf(const LogRow& row) {
    RowBatch::Columns c;
    // The cast drops any fraction of a microsecond. Values near 1.75e15 are below 2^53, so a
    // double still holds whole microseconds there.
    c.micros = static_cast<int64_t>(row.timestamp * 1e6);
    c.storedLevel = LogLevel::rawValue(row.level);
    // An empty slot leaves its text unset, which keeps it distinct from a slot that holds an empty
    // string.
    for (int i = 0; i < 8; ++i)
        if (row.slot(i)) c.texts[static_cast<size_t>(i)] = *row.slot(i);
    c.texts[RowBatch::messageText] = row.message;
    return c;
}

struct Encoded {
    std::vector<std::string> frames;
    size_t rawBytes = 0;
};

/// All rows in batches of about 1 MiB of rows section.
Encoded encodeAll(RowBatch& batch) {
    Encoded out;
    const auto flush = [&](int64_t last) {
        // The size is added before reset, while the batch still holds its rows.
        out.rawBytes += batch.rawSize();
        out.frames.push_back(batch.finishBatch(1, last));
        batch.reset();
    };
    const auto& rows = consoleRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto c = columnsOf(rows[i]);
        // The bound is tested before the row is encoded, so a row that might not fit opens the
        // next batch. At that point rows 0 to i-1 are in, so i is also the 1-based number of the
        // last row written: a cut at index 5000 passes 5000.
        if (batch.rawSize() + static_cast<size_t>(RowBatch::sizeBound(c)) > batchBytes) flush(static_cast<int64_t>(i));
        batch.encodeRow(c);
    }
    // The loop encodes a row after any flush, so this last batch is never empty.
    flush(static_cast<int64_t>(rows.size()));
    return out;
}

const std::vector<std::string>& rawSections() {
    static const std::vector<std::string> sections = [] {
        // The same rows sections the batches compress, written out here in the row format.
        std::vector<std::string> out;
        std::string section;
        const auto& rows = consoleRows();
        // Seven bits go into each byte, lowest first, with the high bit set while more follow. 300
        // becomes 0xAC 0x02: its low seven bits 0x2C with 0x80 added, then 300 >> 7 = 2.
        auto varint = [&](uint64_t v) {
            while (v >= 0x80) {
                section.push_back(static_cast<char>(v | 0x80));
                v >>= 7;
            }
            section.push_back(static_cast<char>(v));
        };
        int64_t last = 0;
        for (const auto& row : rows) {
            // Tested before a row is added, so a row of up to 512 bytes keeps the section within
            // batchBytes.
            if (section.size() > batchBytes - 512) {
                out.push_back(std::move(section));
                // A moved-from string has unspecified contents, so it is cleared before it is
                // filled again.
                section.clear();
                // Starting again from zero makes the first row of a section carry its full time,
                // so no section depends on the one before.
                last = 0;
            }
            const auto c = columnsOf(row);
            const int64_t d = c.micros - last;
            last = c.micros;
            // Zigzag: the sign moves to the lowest bit so that small differences of either sign
            // stay short. 3 becomes 6 and -3 becomes 5. The shifts bind tighter than the ^.
            varint(static_cast<uint64_t>(d << 1 ^ d >> 63));
            section.push_back(static_cast<char>(c.storedLevel));
            varint(0x1F);
            varint(row.message.size());
            section += row.message;
            // These five slots are read without a test, unlike in columnsOf, so consoleRows must
            // fill them in each row.
            for (int i = 0; i < 5; ++i) {
                varint(row.slot(i)->size());
                section += *row.slot(i);
            }
        }
        out.push_back(std::move(section));
        return out;
    }();
    return sections;
}

// Results by label, filled by the benchmarks and read by main under the same spelling. When the
// library runs a benchmark again to reach its minimum time, the later run overwrites the earlier
// figure.
std::map<std::string, double> figures;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time covers columnsOf as well as the encoding. Bytes are counted from the rows sections, not
// from the finished frames.
void BM_Encode(benchmark::State& state) {
    RowBatch batch;
    size_t rows = 0, bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto encoded = encodeAll(batch);
        benchmark::DoNotOptimize(encoded.frames.data());
        rows += consoleRows().size();
        bytes += encoded.rawBytes;
    }
    const double s = secondsSince(start);
    figures["encode rows/s"] = static_cast<double>(rows) / s;
    figures["encode MB/s"] = static_cast<double>(bytes) / s / 1e6;
    state.SetItemsProcessed(static_cast<int64_t>(rows));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Decode(benchmark::State& state) {
    RowBatch batch;
    const auto encoded = encodeAll(batch);
    size_t rows = 0, bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Each pass replays the frames from the first one, so it starts with a new decoder that
        // holds nothing from the pass before.
        InstanceRowDecoder decoder;
        for (const auto& frame : encoded.frames) {
            const auto decoded = decoder.consume(frame);
            // Rows are counted from what the decoder returns, while bytes are taken from the
            // encoder's total.
            rows += decoded.size();
        }
        bytes += encoded.rawBytes;
    }
    const double s = secondsSince(start);
    figures["decode rows/s"] = static_cast<double>(rows) / s;
    figures["decode MB/s"] = static_cast<double>(bytes) / s / 1e6;
    state.SetItemsProcessed(static_cast<int64_t>(rows));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The order must match Arg(0), Arg(1) and Arg(2) in the registration, because the argument is cast
// straight to this type.
enum class Codec { lzfse, zlib6, lz4 };
const char* nameOf(Codec codec) { return codec == Codec::lzfse ? "LZFSE" : codec == Codec::zlib6 ? "zlib 6" : "LZ4"; }

void BM_Compress(benchmark::State& state) {
    const auto codec = static_cast<Codec>(state.range(0));
    const auto& sections = rawSections();
    std::vector<uint8_t> scratch(Lzfse::encodeScratchSize());
    // Allocated once, outside the timed loop, with spare room for a codec whose output is larger
    // than its input.
    std::vector<uint8_t> out(2 * batchBytes + 1024);
    size_t in = 0, packed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& s : sections) {
            const auto* src = reinterpret_cast<const uint8_t*>(s.data());
            size_t n = 0;
            if (codec == Codec::lzfse) {
                n = Lzfse::encode(src, s.size(), out.data(), s.size(), scratch.data());
            } else if (codec == Codec::zlib6) {
                // compress2 reads the capacity from length and writes the packed size back into
                // it, so it is set anew for each section.
                uLongf length = out.size();
                if (compress2(out.data(), &length, src, s.size(), 6) != Z_OK) std::abort();
                n = length;
            } else {
                n = static_cast<size_t>(LZ4_compress_default(s.data(), reinterpret_cast<char*>(out.data()),
                                                             static_cast<int>(s.size()), static_cast<int>(out.size())));
            }
            in += s.size();
            packed += n;
        }
    }
    const double seconds = secondsSince(start);
    const double ratio = static_cast<double>(in) / static_cast<double>(packed);
    figures[std::string(nameOf(codec)) + " ratio"] = ratio;
    figures[std::string(nameOf(codec)) + " MB/s"] = static_cast<double>(in) / seconds / 1e6;
    state.counters["ratio"] = ratio;
    state.SetBytesProcessed(static_cast<int64_t>(in));
    state.SetLabel(nameOf(codec));
}

void BM_StoreInsert(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("lumivane-rowbatch-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto& rows = consoleRows();
    size_t inserted = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = (folder / "store.sqlite").string();
        // SQLite keeps its write-ahead log and shared memory beside the database. They go with it,
        // so that each pass starts from an empty store.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        auto store = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
        if (!store) std::abort();
        state.ResumeTiming();
        // This clock feeds the printed insert rate and spans the inserts alone. Opening and
        // closing the store stay outside it.
        const auto start = std::chrono::steady_clock::now();
        // 200,000 rows make 196 inserts: 195 of 1024 rows and a last one of 320, which the min
        // cuts to size.
        for (size_t i = 0; i < rows.size(); i += 1024)
            store->writer().insert(std::span(rows).subspan(i, std::min<size_t>(1024, rows.size() - i)));
        seconds += secondsSince(start);
        inserted += rows.size();
        state.PauseTiming();
        store->close();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
    figures["store insert rows/s"] = static_cast<double>(inserted) / seconds;
    state.SetItemsProcessed(static_cast<int64_t>(inserted));
}

BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Compress)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// A main of its own, since the shared rows must exist before the first benchmark and the
// comparisons need the figures of several benchmarks after the last.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The rows are made before any timing starts.
    consoleRows();
    rawSections();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, value] : figures) std::printf("%-24s %14.2f\n", name.c_str(), value);
    // A benchmark filter can leave some figures out. Testing with count first avoids operator[]
    // adding a zero entry and the division by it.
    if (figures.count("store insert rows/s") && figures.count("encode rows/s") && figures.count("decode rows/s")) {
        const double store = figures["store insert rows/s"];
        std::printf("encode / store insert     %6.1fx (aim >= 3x)\n", figures["encode rows/s"] / store);
        std::printf("decode / store insert     %6.1fx (aim >= 3x)\n", figures["decode rows/s"] / store);
    }
    if (figures.count("LZFSE ratio") && figures.count("zlib 6 ratio"))
        std::printf("LZFSE ratio / zlib 6      %6.3f  (aim >= 0.90)\n",
                    figures["LZFSE ratio"] / figures["zlib 6 ratio"]);
    return 0;
}

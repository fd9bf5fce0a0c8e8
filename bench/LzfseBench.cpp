// LZFSE compression ratio and speed on log text and on row-batch sections, beside zlib level 6
// and LZ4 on the same data in the same run. "ratio" is input bytes / compressed bytes; the
// bytes_per_second figure counts input (uncompressed) bytes for both directions.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "ConsoleRows.hpp"
#include "Platform/SplitMix64.hpp"
#include "Lzfse/Lzfse.hpp"
#include "Platform/SplitMix64.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The file is read once, on the first call, and later calls return the same buffer. A missing file
// reads as empty, just like an empty one, so both end in the throw.
const Bytes& mixedLog() {
    static const Bytes data = [] {
        std::ifstream in(std::string(LUMIVANE_FIXTURES_DIR) + "/lzfse/mixed_log_64k.raw", std::ios::binary);
        Bytes b{std::istreambuf_iterator<char>(in), {}};
        if (b.empty()) throw std::runtime_error("mixed_log_64k.raw not found");
        return b;
    }();
    return data;
}

// Writes seven bits per byte, lowest first, with the high bit set on every byte but the last. 300
// becomes 0xAC 0x02: the low seven bits 0x2C with 0x80 added, then 300 >> 7 = 2. Zero still takes
// one byte.
void varint(Bytes& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

// The length goes first, in bytes, and no terminator follows, so an empty string is a single zero
// byte.
void text(Bytes& out, const std::string& s) {
    varint(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
}

// 1 MB of a row batch's rows section as an instance sends it: time deltas, level, presence
// flags, message, and the slots of a unified-log row (subsystem, category, process, pid, ...).
const Bytes& rowSection() {
    static const Bytes data = [] {
        // A constant starting state makes these draws repeat from run to run, which keeps ratios
        // comparable.
        SplitMix64 next{7};
        Bytes out;
        while (out.size() < 1000000) {
            varint(out, (next() % 5000) << 1);  // zigzag of a small positive delta
            out.push_back(static_cast<uint8_t>(next() % 5));
            varint(out, 0x0F);  // s0..s3 present, no ctx
            const auto row = BenchSupport::consoleRowTexts(next);
            for (const auto* part : {&row.message, &row.subsystem, &row.category, &row.process, &row.pid})
                text(out, *part);
        }
        // The loop stops only after a whole row, so it can overshoot; the cut gives an exact size
        // and may split the last row, which the codecs don't mind because they see plain bytes.
        out.resize(1000000);
        return out;
    }();
    return data;
}

// The indexes must keep the order of the names in main's `datasets`, or results are reported under
// the wrong name.
const Bytes& dataset(int which) { return which == 0 ? mixedLog() : rowSection(); }

// `compress` sizes `out` itself and returns the bytes used, which may be fewer than `out.size()`.
// `decompress` takes `out.size()` as its capacity, so the caller sizes it first. The callers treat
// a compressed size of 0 as failure.
struct Codec {
    virtual ~Codec() = default;
    virtual size_t compress(const Bytes& in, Bytes& out) = 0;
    virtual size_t decompress(const uint8_t* in, size_t size, Bytes& out) = 0;
};

struct LzfseCodec : Codec {
    // Allocated with the codec, so the timed loop doesn't pay for it.
    Bytes scratch = Bytes(Lzfse::encodeScratchSize());
    size_t compress(const Bytes& in, Bytes& out) override {
        out.resize(in.size() + 12);
        return Lzfse::encode(in.data(), in.size(), out.data(), out.size(), scratch.data());
    }
    size_t decompress(const uint8_t* in, size_t size, Bytes& out) override {
        return Lzfse::decode(in, size, out.data(), out.size());
    }
};

struct ZlibCodec : Codec {
    size_t compress(const Bytes& in, Bytes& out) override {
        // `n` is the capacity going in and the compressed length coming out, so it is set afresh
        // on each call.
        uLongf n = compressBound(in.size());
        out.resize(n);
        if (compress2(out.data(), &n, in.data(), in.size(), 6) != Z_OK) return 0;
        return n;
    }
    size_t decompress(const uint8_t* in, size_t size, Bytes& out) override {
        uLongf n = out.size();
        if (uncompress(out.data(), &n, in, size) != Z_OK) return 0;
        return n;
    }
};

struct Lz4Codec : Codec {
    size_t compress(const Bytes& in, Bytes& out) override {
        // LZ4 takes its sizes as int, so a new data set has to fit that range.
        out.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
        return static_cast<size_t>(LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                                        reinterpret_cast<char*>(out.data()),
                                                        static_cast<int>(in.size()), static_cast<int>(out.size())));
    }
    size_t decompress(const uint8_t* in, size_t size, Bytes& out) override {
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out.data()),
                                          static_cast<int>(size), static_cast<int>(out.size()));
        // LZ4 reports an error as a negative number, which a plain cast would turn into a huge
        // size.
        return n < 0 ? 0 : static_cast<size_t>(n);
    }
};

enum CodecKind { lzfse, zlib6, lz4 };

std::unique_ptr<Codec> makeCodec(CodecKind kind) {
    if (kind == lzfse) return std::make_unique<LzfseCodec>();
    if (kind == zlib6) return std::make_unique<ZlibCodec>();
    return std::make_unique<Lz4Codec>();
}

// The data set and codec are prepared before the loop, so only compression is timed. `out` is
// reused, so its growth falls on the first pass.
void Encode(benchmark::State& state, CodecKind kind, int which) {
    const Bytes& in = dataset(which);
    auto codec = makeCodec(kind);
    Bytes out;
    size_t n = 0;
    for (auto _ : state) {
        n = codec->compress(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (n == 0) state.SkipWithError("compression failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(in.size()) / static_cast<double>(n);
    state.counters["packed_bytes"] = static_cast<double>(n);
}

// Packs once outside the timed loop, then unpacks the same bytes each time. The length passed is
// `n`, since `packed` may be larger than its compressed content.
void Decode(benchmark::State& state, CodecKind kind, int which) {
    const Bytes& in = dataset(which);
    auto codec = makeCodec(kind);
    Bytes packed;
    const size_t n = codec->compress(in, packed);
    Bytes out(in.size());
    size_t produced = 0;
    for (auto _ : state) {
        produced = codec->decompress(packed.data(), n, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Compared after the loop, so the check costs no measured time; it sees the last pass's
    // output.
    if (produced != in.size() || out != in) state.SkipWithError("round trip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(in.size()) / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
    const std::pair<const char*, CodecKind> codecs[] = {{"lzfse", lzfse}, {"zlib6", zlib6}, {"lz4", lz4}};
    const char* datasets[] = {"mixed_log_64k", "rows_1mb"};
    // Registers two directions by two data sets by three codecs, 12 benchmarks, with the codecs
    // side by side for each data set. A name reads like Encode/lzfse_rows_1mb.
    for (auto [direction, run] : {std::pair{"Encode", &Encode}, std::pair{"Decode", &Decode}}) {
        for (int which = 0; which < 2; ++which) {
            for (auto [name, kind] : codecs) {
                benchmark::RegisterBenchmark((std::string(direction) + "/" + name + "_" + datasets[which]).c_str(), run,
                                             kind, which);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

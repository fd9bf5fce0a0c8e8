#pragma once
// For benchmarks that need a large logcat threadtime dump with words of known frequency:
// 5 to 11 words a line from a vocabulary that none of the probe words starts, the probe
// `common` in 15% of the lines, `rare` in 1 of 50,000, `absent` in none, and 5% of the lines
// at level E. The lines span 20 hours, so a loaded file's default 24-hour window holds them all.
// Written at bench time into a temporary folder, never kept.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Platform/SplitMix64.hpp"

namespace BenchSupport {

struct LogcatCorpus {
    static constexpr const char* absent = "xylophone";
    static constexpr const char* rare = "quokka";
    static constexpr const char* common = "timeout";
    static constexpr uint64_t rareEvery = 50'000;

    std::string path;
    size_t lines = 0;
    size_t bytes = 0;
    // What a correct search finds: lines holding each probe word, and lines at level E.
    size_t rareLines = 0, commonLines = 0, errorLines = 0;
};

namespace corpus_detail {

/// 4096 words of two to four syllables; no syllable starts with x, q or t, so no word starts
/// with a probe word (the search matches words of three letters or more as prefixes).
inline const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        static const char* syllables[] = {"ba", "ce", "di", "fo", "gu", "ka", "le", "mi", "no", "pu",
                                          "ra", "se", "vo", "we", "zo", "ha", "ji", "lu", "ne", "so"};
        std::vector<std::string> out;
        for (uint64_t i = 0; out.size() < 4096; ++i) {
            const uint64_t h = SplitMix64::hash(i * 7919 + 17);
            const int count = 2 + static_cast<int>(h % 3);
            std::string word;
            for (int s = 0; s < count; ++s) word += syllables[(h >> (8 + 5 * s)) % 20];
            out.push_back(std::move(word));
        }
        return out;
    }();
    return words;
}

}  // namespace corpus_detail

/// Writes `lines` threadtime lines into `path`; false when the file cannot be written.
inline bool writeLogcatCorpus(LogcatCorpus& corpus, const std::string& path, size_t lines) {
    const auto& words = corpus_detail::vocabulary();
    static const char* tags[] = {"ActivityManager", "Network",       "WindowManager",  "PackageManager",
                                 "audio_hw",        "chatty",        "SurfaceFlinger", "InputDispatcher",
                                 "BluetoothGatt",   "wpa_supplicant"};
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    corpus = LogcatCorpus{path};
    const uint64_t stepMs = lines > 0 ? std::max<uint64_t>(1, 72'000'000 / lines) : 1;
    std::string line;
    std::string message;
    for (uint64_t i = 0; i < lines; ++i) {
        const uint64_t h = SplitMix64::hash(i);
        const uint64_t ms = i * stepMs;
        const uint64_t levelDraw = h % 100;
        const char level = levelDraw < 10   ? 'V'
                           : levelDraw < 35 ? 'D'
                           : levelDraw < 83 ? 'I'
                           : levelDraw < 95 ? 'W'
                                            : 'E';
        const int count = 5 + static_cast<int>((h >> 8) % 7);
        const bool common = (h >> 16) % 100 < 15;
        const bool rare = i % LogcatCorpus::rareEvery == LogcatCorpus::rareEvery / 2;
        const int commonAt = static_cast<int>((h >> 24) % count);
        int rareAt = static_cast<int>((h >> 28) % count);
        if (common && rareAt == commonAt) rareAt = (rareAt + 1) % count;
        message.clear();
        for (int w = 0; w < count; ++w) {
            if (w > 0) message += ' ';
            if (common && w == commonAt) message += LogcatCorpus::common;
            else if (rare && w == rareAt) message += LogcatCorpus::rare;
            else message += words[SplitMix64::hash(h + static_cast<uint64_t>(w)) % words.size()];
        }
        line = fmt::format("03-17 {:02}:{:02}:{:02}.{:03} {:5} {:5} {} {:<8}: {}\n", ms / 3'600'000 % 24,
                           ms / 60'000 % 60, ms / 1000 % 60, ms % 1000, 1000 + (h >> 32) % 60, 1000 + (h >> 40) % 300,
                           level, tags[(h >> 48) % 10], message);
        std::fwrite(line.data(), 1, line.size(), out);
        corpus.bytes += line.size();
        corpus.commonLines += common;
        corpus.rareLines += rare;
        corpus.errorLines += level == 'E';
    }
    corpus.lines = lines;
    return std::fclose(out) == 0;
}

}  // namespace BenchSupport

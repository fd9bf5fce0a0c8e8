#pragma once
// For benchmarks that need a large .dlt file of varied messages: verbose log messages of one
// string argument each, 5 to 11 words of the logcat corpus's vocabulary (bench/LogcatCorpus.hpp),
// from ten applications and contexts at the six log levels, one a millisecond, each behind a
// storage header as dlt-receive writes them.
#include <cstdint>
#include <cstdio>
#include <string>

#include "LogcatCorpus.hpp"

namespace BenchSupport {

struct GeneratedDLTFile {
    std::string path;
    size_t messages = 0;
    size_t bytes = 0;
};

namespace generated_dlt_detail {

inline void putLE32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void putBE32(std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace generated_dlt_detail

/// Appends message number `i` to `out`: behind a storage header as a .dlt file holds it, or
/// without one as a daemon sends it over TCP.
inline void appendGeneratedDLTMessage(std::string& out, uint64_t i, bool storageHeader, std::string& text) {
    using namespace generated_dlt_detail;
    const auto& words = corpus_detail::vocabulary();
    static const char* apps[] = {"NAVI", "AUDI", "HMI0", "DIAG", "NETW", "PWR0", "CAM0", "BTLE", "GPS0", "UPDT"};
    const uint64_t h = SplitMix64::hash(i + 0x5eed);
    text.clear();
    const int count = 5 + static_cast<int>((h >> 8) % 7);
    for (int w = 0; w < count; ++w) {
        if (w > 0) text += ' ';
        text += words[SplitMix64::hash(h + static_cast<uint64_t>(w)) % words.size()];
    }
    const char* app = apps[(h >> 20) % 10];
    const char* ctx = apps[(h >> 28) % 10];
    const uint32_t level = 1 + static_cast<uint32_t>((h >> 36) % 6);  // fatal to verbose
    const uint64_t ms = 1'700'000'000'000ULL + i;

    if (storageHeader) {
        out += "DLT\x01";
        putLE32(out, static_cast<uint32_t>(ms / 1000));
        putLE32(out, static_cast<uint32_t>(ms % 1000 * 1000));
        out += "ECU1";
    }
    // Standard header: extended header, ECU id, session id and timestamp; version 1.
    const size_t standardAt = out.size();
    out += static_cast<char>(0x01 | 0x04 | 0x08 | 0x10 | 0x20);
    out += static_cast<char>(i & 0xff);
    out += '\0';
    out += '\0';  // the length, set below
    out += "ECU1";
    putBE32(out, 4000 + static_cast<uint32_t>((h >> 44) % 50));
    putBE32(out, static_cast<uint32_t>(i * 10 % 0xffffffffULL));
    // Extended header: verbose log message of `level`, one argument.
    out += static_cast<char>(0x01 | (level << 4));
    out += static_cast<char>(1);
    out += app;
    out += ctx;
    // One string argument, ASCII, its length counting the closing NUL.
    putLE32(out, 0x00000200);
    const auto length = static_cast<uint16_t>(text.size() + 1);
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(length >> 8);
    out += text;
    out += '\0';
    const auto total = static_cast<uint16_t>(out.size() - standardAt);
    out[standardAt + 2] = static_cast<char>(total >> 8);
    out[standardAt + 3] = static_cast<char>(total & 0xff);
}

/// Writes `messages` messages into `path`; false when the file cannot be written.
inline bool writeGeneratedDLTFile(GeneratedDLTFile& file, const std::string& path, size_t messages) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    file = GeneratedDLTFile{path};
    std::string message, text;
    for (uint64_t i = 0; i < messages; ++i) {
        message.clear();
        appendGeneratedDLTMessage(message, i, /*storageHeader=*/true, text);
        std::fwrite(message.data(), 1, message.size(), out);
        file.bytes += message.size();
    }
    file.messages = messages;
    return std::fclose(out) == 0;
}

}  // namespace BenchSupport

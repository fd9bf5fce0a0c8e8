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

/// Writes `messages` messages into `path`; false when the file cannot be written.
inline bool writeGeneratedDLTFile(GeneratedDLTFile& file, const std::string& path, size_t messages) {
    using namespace generated_dlt_detail;
    const auto& words = corpus_detail::vocabulary();
    static const char* apps[] = {"NAVI", "AUDI", "HMI0", "DIAG", "NETW", "PWR0", "CAM0", "BTLE", "GPS0", "UPDT"};
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    file = GeneratedDLTFile{path};
    std::string message, text;
    for (uint64_t i = 0; i < messages; ++i) {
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

        message.clear();
        message += "DLT\x01";
        putLE32(message, static_cast<uint32_t>(ms / 1000));
        putLE32(message, static_cast<uint32_t>(ms % 1000 * 1000));
        message += "ECU1";
        // Standard header: extended header, ECU id, session id and timestamp; version 1.
        const size_t standardAt = message.size();
        message += static_cast<char>(0x01 | 0x04 | 0x08 | 0x10 | 0x20);
        message += static_cast<char>(i & 0xff);
        message += '\0';
        message += '\0';  // the length, set below
        message += "ECU1";
        putBE32(message, 4000 + static_cast<uint32_t>((h >> 44) % 50));
        putBE32(message, static_cast<uint32_t>(i * 10 % 0xffffffffULL));
        // Extended header: verbose log message of `level`, one argument.
        message += static_cast<char>(0x01 | (level << 4));
        message += static_cast<char>(1);
        message += app;
        message += ctx;
        // One string argument, ASCII, its length counting the closing NUL.
        putLE32(message, 0x00000200);
        const auto length = static_cast<uint16_t>(text.size() + 1);
        message += static_cast<char>(length & 0xff);
        message += static_cast<char>(length >> 8);
        message += text;
        message += '\0';
        const auto total = static_cast<uint16_t>(message.size() - standardAt);
        message[standardAt + 2] = static_cast<char>(total >> 8);
        message[standardAt + 3] = static_cast<char>(total & 0xff);
        std::fwrite(message.data(), 1, message.size(), out);
        file.bytes += message.size();
    }
    file.messages = messages;
    return std::fclose(out) == 0;
}

}  // namespace BenchSupport

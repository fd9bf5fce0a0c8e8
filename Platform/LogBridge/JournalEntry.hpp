#pragma once
// One journal entry as the bridge reads it: the raw bytes of the fields it uses and the time
// the journal stored it. Field values are bytes exactly as the journal holds them (they may be
// binary or invalid UTF-8); the record builder repairs them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct JournalEntry {
    /// Field name (for example "MESSAGE", "_PID") to its first value.
    std::map<std::string, std::string, std::less<>> fields;
    /// The entry's wall-clock time in microseconds since 1970 (__REALTIME_TIMESTAMP).
    uint64_t realtimeMicros = 0;

    /// The value of `name`, or none when the entry lacks the field.
    std::optional<std::string_view> field(std::string_view name) const {
        const auto it = fields.find(name);
        if (it == fields.end()) return std::nullopt;
        return std::string_view(it->second);
    }

    bool operator==(const JournalEntry&) const = default;
};

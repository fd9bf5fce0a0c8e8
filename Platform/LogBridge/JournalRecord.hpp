#pragma once
// Turns journal entries into the unified log tool's JSON-lines records ("--style ndjson"),
// one object per line, the form the console decoder reads.
//
// Field mapping (journal -> record):
//   eventType         always "logEvent"
//   timestampMicros   the moment below as a JSON integer, microseconds since 1970 in UTC: what
//                     our console decoder reads (the unified log's own tool has no such member)
//   timestamp         _SOURCE_REALTIME_TIMESTAMP when present and a number (the moment the
//                     sender logged), else the entry's __REALTIME_TIMESTAMP; written in the local
//                     time zone as "2024-05-01 12:34:56.789012-0700"
//   messageType       PRIORITY 0-2 (emerg, alert, crit) "Fault", 3 "Error", 4 "Warning",
//                     5 (notice) "Default", 6 "Info", 7 "Debug"; absent or unreadable PRIORITY
//                     counts as "Default". The unified log has no warning type: "Warning" is
//                     ours, so that a journal warning stays a warning in the row.
//   processImagePath  _EXE, else SYSLOG_IDENTIFIER, else _COMM; left out when none is there
//   processID         _PID, else SYSLOG_PID, as a JSON integer; left out when neither reads as one
//   subsystem         entries of our own system log (they carry LUMIVANE_CATEGORY): their
//                     SYSLOG_IDENTIFIER, the product's subsystem; any other entry: the systemd
//                     unit, _SYSTEMD_USER_UNIT before _SYSTEMD_UNIT; left out when none
//   category          LUMIVANE_CATEGORY for our own entries; any other entry: SYSLOG_IDENTIFIER,
//                     else _COMM; left out when none
//   eventMessage      MESSAGE, the empty text when absent
//   file, function    CODE_FILE and CODE_FUNC, the logging call's place in its source; left out
//                     when absent
//   line              CODE_LINE as a JSON integer; left out when absent or not a number
// Every text is repaired to UTF-8 (ill-formed bytes become U+FFFD), so a binary or garbled
// message still yields its record; control characters are escaped by the JSON writer, and a NUL
// is written as the text "\0", so that what follows it is kept (stored text ends at a NUL).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "LogBridge/JournalEntry.hpp"

namespace JournalRecord {

/// The unified log's message types, most severe first.
enum class MessageType { fault, error, warning, defaultType, info, debug };

/// "Fault", "Error", "Warning", "Default", "Info" or "Debug".
std::string_view messageTypeName(MessageType type);

/// The message type of a syslog PRIORITY field value (see the mapping above).
MessageType messageType(std::optional<std::string_view> priority);

/// Which message types a reader asked for: Default and above (Warning included) always; Info
/// and Debug on request.
struct ShownLevels {
    bool info = false;
    bool debug = false;

    /// The lowest level of `log stream --level`: "default", "info" (adds Info) or "debug"
    /// (adds Info and Debug); none for any other text.
    static std::optional<ShownLevels> forStreamLevel(std::string_view level);
    bool shows(MessageType type) const;
    bool operator==(const ShownLevels&) const = default;
};

/// `micros` since 1970 as local time: "2024-05-01 12:34:56.789012-0700".
std::string timestampText(int64_t micros);

/// The record of `entry`, as one line of compact JSON ending in a line feed.
std::string recordLine(const JournalEntry& entry);

}  // namespace JournalRecord

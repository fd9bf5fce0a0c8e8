#pragma once
// The command line of lumivane-log, the forms in which the unified `log` tool is run:
//   stream --style ndjson [--level default|info|debug]
//       follow this machine's journal from now on;
//   show --style ndjson [--info] [--debug] --archive <directory>
//       print a saved journal (a directory of journal files, as `journalctl --directory` reads
//       it) and end after its last record;
//   show [--start @<seconds>] --style ndjson --predicate <drop query>
//       the query for messages the system dropped for a slow `log stream` reader. A journal
//       reader is never dropped for reading slowly (the journal keeps its entries), so the
//       answer is always no records. Only that one predicate is understood; any other is refused
//       rather than guessed at.
// Options may come in any order; anything else is a usage error.
#include <expected>
#include <span>
#include <string>

#include "LogBridge/JournalRecord.hpp"

struct LogBridgeCommand {
    enum class Kind { stream, showArchive, showDrops };

    struct UsageError {
        std::string text;
        bool operator==(const UsageError&) const = default;
    };

    Kind kind = Kind::stream;
    JournalRecord::ShownLevels levels;
    /// The journal directory of `show --archive`.
    std::string archive;

    /// The arguments after the program name.
    static std::expected<LogBridgeCommand, UsageError> parse(std::span<const std::string> arguments);

    /// The lines of the usage text.
    static std::string usage();

    bool operator==(const LogBridgeCommand&) const = default;
};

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
// Options may come in any order; anything else is a usage error. `--help` (or `-h`), alone or
// among a command's options, and `--version` are answered without running anything.
#include <expected>
#include <optional>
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

    /// What is asked for instead of a command.
    enum class Answer { help, version };
    /// `help` for "--help", "-h" or "help" in place of the command or where one of its options
    /// may stand, `version` for "--version" in place of the command; none for everything else.
    static std::optional<Answer> answer(std::span<const std::string> arguments);

    /// The lines of the usage text.
    static std::string usage();
    /// What `--help` prints: a sentence on what the program is, then the usage.
    static std::string helpText();

    bool operator==(const LogBridgeCommand&) const = default;
};

/*
 * Turns the words after the program name into either a request for help or version text, or a
 * command ready to run. The program's entry point asks answer first, and only when that finds
 * nothing do the words reach parse, which returns a filled command or a one-sentence refusal. Both
 * pick the options that take a value from the same tables, so they agree on which words are
 * values. Parsing collects the options of a command by name first and judges how they combine
 * afterwards, so their order on the command line does not matter.
 */
#include "LogBridge/LogBridgeCommand.hpp"

#include <algorithm>
#include <map>
#include <optional>

namespace {

using UsageError = LogBridgeCommand::UsageError;

// Accepts digits only, after at most one leading sign when `allowSign` is set: "-5" passes, while
// "", "-" and "--5" fail. The length is not limited and no number is computed, so nothing can
// overflow here.
bool isDecimal(std::string_view text, bool allowSign) {
    if (allowSign && !text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The drop query: process == "diagnosticd" AND eventMessage BEGINSWITH "Stream client PID: <pid> - Dropped "
bool isDropQuery(std::string_view predicate) {
    constexpr std::string_view head = "process == \"diagnosticd\" AND eventMessage BEGINSWITH \"Stream client PID: ";
    constexpr std::string_view tail = " - Dropped \"";
    // This must come before the substr below: the literal end of `head` and the start of `tail`
    // need room for at least one character between them, or the subtraction of sizes could wrap
    // around. An empty pid is refused here as well.
    if (predicate.size() <= head.size() + tail.size()) return false;
    if (!predicate.starts_with(head) || !predicate.ends_with(tail)) return false;
    const auto pid = predicate.substr(head.size(), predicate.size() - head.size() - tail.size());
    return isDecimal(pid, true);
}

// The options that take a value, for each command.
constexpr std::string_view streamValues[] = {"--style", "--level"};
// A new option with a value has to be listed here to be accepted by readOptions and to have its
// value skipped by answer.
constexpr std::string_view showValues[] = {"--style", "--archive", "--start", "--predicate"};

bool isHelp(std::string_view word) { return word == "--help" || word == "-h" || word == "help"; }

// `std::less<>` lets the map be searched with a literal without building a string for it.
struct Options {
    std::map<std::string, std::string, std::less<>> values;  // options that take a value
    bool info = false;
    bool debug = false;
};

// Goes through the words after the verb once and stops at the first one it cannot accept. A flag
// may be repeated without harm, but an option with a value may be given only once.
std::expected<Options, UsageError> readOptions(std::span<const std::string> arguments,
                                               std::span<const std::string_view> withValue, bool acceptsLevelFlags) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (acceptsLevelFlags && arg == "--info") {
            options.info = true;
        } else if (acceptsLevelFlags && arg == "--debug") {
            options.debug = true;
        } else if (std::find(withValue.begin(), withValue.end(), arg) != withValue.end()) {
            if (i + 1 >= arguments.size()) return std::unexpected(UsageError{arg + " needs a value."});
            if (options.values.contains(arg)) return std::unexpected(UsageError{arg + " is given twice."});
            // The next word is taken as the value whatever it looks like, and the increment keeps
            // the loop from reading it as an option. In "--style --level", "--level" is the style,
            // which is then refused below.
            options.values.emplace(arg, arguments[++i]);
        } else {
            return std::unexpected(UsageError{"unknown argument \"" + arg + "\"."});
        }
    }
    // Looked up only after the loop, so an unknown argument is reported before a missing style.
    const auto style = options.values.find("--style");
    if (style == options.values.end()) return std::unexpected(UsageError{"--style ndjson is required."});
    if (style->second != "ndjson")
        return std::unexpected(UsageError{"only --style ndjson is supported, not \"" + style->second + "\"."});
    return options;
}

}  // namespace

std::expected<LogBridgeCommand, UsageError> LogBridgeCommand::parse(std::span<const std::string> arguments) {
    if (arguments.empty()) return std::unexpected(UsageError{"a command is required: stream or show."});
    const std::string& verb = arguments.front();
    const auto rest = arguments.subspan(1);
    LogBridgeCommand command;

    if (verb == "stream") {
        // `stream` sets its levels through --level, so --info and --debug are unknown arguments
        // here.
        auto options = readOptions(rest, streamValues, false);
        if (!options) return std::unexpected(options.error());
        command.kind = Kind::stream;
        const auto level = options->values.find("--level");
        if (level != options->values.end()) {
            auto levels = JournalRecord::ShownLevels::forStreamLevel(level->second);
            if (!levels)
                return std::unexpected(
                    UsageError{"--level must be default, info or debug, not \"" + level->second + "\"."});
            command.levels = *levels;
        }
        return command;
    }

    if (verb == "show") {
        auto options = readOptions(rest, showValues, true);
        if (!options) return std::unexpected(options.error());
        const auto& values = options->values;
        const auto predicate = values.find("--predicate");
        const auto start = values.find("--start");
        const auto archive = values.find("--archive");
        // The predicate decides which of the two forms of `show` is meant, so it is looked at
        // before --archive is required.
        if (predicate != values.end()) {
            if (archive != values.end())
                return std::unexpected(UsageError{"--predicate cannot be combined with --archive."});
            if (!isDropQuery(predicate->second))
                return std::unexpected(UsageError{
                    "unsupported predicate \"" + predicate->second +
                    "\": only the query for the messages dropped for a slow stream (process == \"diagnosticd\" AND "
                    "eventMessage BEGINSWITH "
                    "\"Stream client PID: <pid> - Dropped \") is understood."});
            // The '@' test runs first because substr(1) throws on an empty value. "@1700000000"
            // and "@-5" pass, "@12.5" does not. The time is only checked, not kept in the command.
            if (start != values.end() &&
                !(start->second.starts_with('@') && isDecimal(std::string_view(start->second).substr(1), true)))
                return std::unexpected(
                    UsageError{"--start must be @ followed by seconds since 1970, not \"" + start->second + "\"."});
            command.kind = Kind::showDrops;
            return command;
        }
        if (start != values.end())
            return std::unexpected(UsageError{"--start is only understood with the --predicate of dropped messages."});
        if (archive == values.end()) return std::unexpected(UsageError{"show needs --archive <journal directory>."});
        if (archive->second.empty()) return std::unexpected(UsageError{"--archive needs a directory."});
        command.kind = Kind::showArchive;
        command.archive = archive->second;
        command.levels = JournalRecord::ShownLevels{.info = options->info, .debug = options->debug};
        return command;
    }

    return std::unexpected(UsageError{"unknown command \"" + verb + "\": use stream or show."});
}

// Reports no errors: unknown words are passed over, so "stream bogus --help" still gives help, and
// no words at all are left for parse to refuse.
std::optional<LogBridgeCommand::Answer> LogBridgeCommand::answer(std::span<const std::string> arguments) {
    if (arguments.empty()) return std::nullopt;
    const std::string& verb = arguments.front();
    if (isHelp(verb)) return Answer::help;
    if (verb == "--version") return Answer::version;
    std::span<const std::string_view> withValue;
    if (verb == "stream") withValue = streamValues;
    else if (verb == "show") withValue = showValues;
    else return std::nullopt;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (isHelp(arguments[i])) return Answer::help;
        // Skips the value so that it is not taken for a help request: in "stream --level --help",
        // "--help" is the level. When the value is missing, the index just passes the end and the
        // loop stops.
        if (std::find(withValue.begin(), withValue.end(), arguments[i]) != withValue.end()) ++i;  // its value
    }
    return std::nullopt;
}

std::string LogBridgeCommand::helpText() {
    return "lumivane-log — Lumivane's journal bridge: reads the systemd journal of this\n"
           "computer (or a saved journal folder) and writes its entries as JSON lines, one\n"
           "record each, for Lumivane's live capture and file import.\n"
           "\n" +
           usage();
}

std::string LogBridgeCommand::usage() {
    return "usage:\n"
           "  lumivane-log stream --style ndjson [--level default|info|debug]\n"
           "      follow this computer's journal from now on\n"
           "  lumivane-log show --style ndjson [--info] [--debug]\n"
           "                    --archive <journal folder or file>\n"
           "      print a saved journal and end after its last entry\n"
           "  lumivane-log show [--start @<seconds>] --style ndjson --predicate <query>\n"
           "      how many messages were dropped because a stream's reader was slow: none,\n"
           "      since the journal keeps each entry until its reader takes it. The one\n"
           "      query understood is the one Lumivane asks (process == \"diagnosticd\"\n"
           "      AND eventMessage BEGINSWITH \"Stream client PID: <pid> - Dropped \")\n";
}

#pragma once
// The program entry of `lumivane`: turns the process arguments into one command and runs it.
// Also answers as `lumivane-mcp`, and as `lumivane-relay` for the relay.
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CommandLine {

inline constexpr std::string_view programWord = "lumivane";
inline constexpr std::string_view relayProgramName = "lumivane-relay";
inline constexpr std::string_view stdioThreadName = "lumivane-mcp.stdio";
inline constexpr size_t stdioThreadStackBytes = 1024 * 1024;

/// What mcp mode tells a person who started it on a terminal, on standard error (an agent host
/// gives it pipes and never sees this).
inline constexpr std::string_view waitingOnTerminal =
    "lumivane: the MCP server waits for an agent's JSON-RPC requests, one a line, on standard input; "
    "Ctrl-D or Ctrl-C ends it.";

/// The process arguments without the program path; a program started as "lumivane-relay"
/// gets "relay" put in front unless its first argument already is exactly "relay".
std::vector<std::string> arguments(int argc, const char* const* argv);

/// The command word: the first argument, else "mcp" when standard input is a pipe or socket
/// (an agent host started us), else "help".
std::string commandWord(const std::vector<std::string>& arguments, bool stdinIsPipe);

/// How the words after a command read. `help` when one of them asks for the command's usage
/// ("--help", "-h" or "help" where an option may stand), else `unknown` names the first word
/// that is neither one of `flags` nor one of `options` (which take the word after them as their
/// value).
struct CommandWords {
    bool help = false;
    std::optional<std::string> unknown;
};
CommandWords readCommandWords(std::span<const std::string> words, std::initializer_list<std::string_view> flags = {},
                              std::initializer_list<std::string_view> options = {});

/// The usage of `mcp`, `status` and `key`, each ending in one line feed; none for other words.
std::optional<std::string> commandUsage(std::string_view command);

/// True when descriptor 0 is a FIFO or a socket.
bool stdinIsPipe();

/// Writes `text` and a line feed to standard output and flushes it, so that a reader of a pipe
/// sees the line before the program goes on (or ends without exit()).
void printLine(std::string_view text);

/// Writes "lumivane: <message>" and a line feed to standard error in one write, then exits with 1.
[[noreturn]] void fail(std::string_view message);

/// The help text, ending in one line feed; `executable` is this program's full path ("" when unknown).
std::string helpText(std::string_view executable);

/// This program's executable as the system reports it, or "" when it cannot tell.
std::string executablePath();

/// The process environment as a map.
std::map<std::string, std::string> processEnvironment();

/// Ends mcp mode: stops the capture children, deletes the tool's store and its companions,
/// then ends the process with `status`. The end of standard input and a viewer's quit both end
/// this way; the termination signals do the same on the signal thread.
[[noreturn]] void endTool(int status);

/// Overwrites the value after every `flag` among the process's own arguments with 'x's, in
/// place, so that /proc/<pid>/cmdline (which every user can read) no longer shows it; the
/// arguments were copied before. Answers how many values it hid.
int hideArgumentValues(int argc, char** argv, std::string_view flag);

/// Runs the command; returns the exit status of the commands that return. A relay's token
/// given on the command line is hidden from the process's visible arguments first.
int run(int argc, char** argv);

}  // namespace CommandLine

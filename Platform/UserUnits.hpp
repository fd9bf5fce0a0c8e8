#pragma once
// systemd user units, where login services live on Linux: unit files under
// $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user), written atomically and private from
// the moment they exist, started at login through a link in default.target.wants, and driven
// through `systemctl --user` (found through ExternalTools, so tests can put a fake in place).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "Platform/FileError.hpp"

namespace UserUnits {

/// The folder of this user's unit files, without a trailing "/".
std::string directory();
/// directory() + "/" + unit.
std::string unitPath(std::string_view unit);
/// The link that starts `unit` with `target`: directory() + "/" + target + ".wants/" + unit.
std::string wantsLink(std::string_view unit, std::string_view target = "default.target");

/// Writes the unit file (creating the folder), mode 0600 from creation, replacing any earlier
/// file in one step.
std::expected<void, FileError> write(std::string_view unit, std::string_view contents);
/// Removes the unit file; true when it existed.
bool remove(std::string_view unit);
bool exists(std::string_view unit);

/// Links the unit into `target`.wants, as `systemctl enable` does for WantedBy=`target`.
std::expected<void, FileError> enable(std::string_view unit, std::string_view target = "default.target");
/// Removes that link.
void disable(std::string_view unit, std::string_view target = "default.target");

/// Runs `systemctl --user` with the arguments, output discarded; its exit status, or -1 when
/// it cannot be started.
int systemctl(const std::vector<std::string>& arguments);

/// A systemctl run whose words are kept: its standard output and standard error in the order
/// it wrote them. Status -1 when it could not be started (then the output says why).
struct Outcome {
    int status = -1;
    std::string output;
    /// Why it failed in the manager's own words: the first line of its output that is not
    /// empty ("Failed to connect to bus: No medium found"), else "systemctl ended with <status>".
    std::string reason() const;
    bool operator==(const Outcome&) const = default;
};
Outcome systemctlWithOutput(const std::vector<std::string>& arguments);
int daemonReload();
int restart(std::string_view unit);
int stop(std::string_view unit);

struct State {
    /// "active", "inactive", "activating", "failed"...
    std::string activeState;
    /// 0 when no process runs.
    pid_t mainPid = 0;
    bool operator==(const State&) const = default;
};
/// `systemctl --user show -p ActiveState,MainPID unit`; no value when systemctl fails.
std::optional<State> show(std::string_view unit);

/// One ExecStart= line's command: each argument in double quotes, with what systemd would
/// otherwise expand (backslashes, quotes, "%" specifiers; "$" variables in the arguments after
/// the program) escaped. A program whose path systemd will not run (a quote, a backslash or a
/// control character in it) is started through /bin/sh, which gets the path as an argument.
std::string commandLine(const std::vector<std::string>& arguments);
/// The words of such a command line: quoted or bare words, with the escapes of commandLine()
/// (and its shell start) undone. No value when the text is not one commandLine() could have written (an open
/// quote, an unknown escape or specifier).
std::optional<std::vector<std::string>> commandWords(std::string_view line);
/// The value of the first `key`= line of the unit file, when the file can be read and has one.
std::optional<std::string> setting(std::string_view unit, std::string_view key);

}  // namespace UserUnits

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

namespace UserUnits {

/// The folder of this user's unit files, without a trailing "/".
std::string directory();
/// directory() + "/" + unit.
std::string unitPath(std::string_view unit);
/// The link that starts `unit` with `target`: directory() + "/" + target + ".wants/" + unit.
std::string wantsLink(std::string_view unit, std::string_view target = "default.target");

/// Writes the unit file (creating the folder), mode 0600 from creation, replacing any earlier
/// file in one step. The error is a sentence.
std::expected<void, std::string> write(std::string_view unit, std::string_view contents);
/// Removes the unit file; true when it existed.
bool remove(std::string_view unit);
bool exists(std::string_view unit);

/// Links the unit into `target`.wants, as `systemctl enable` does for WantedBy=`target`.
std::expected<void, std::string> enable(std::string_view unit, std::string_view target = "default.target");
/// Removes that link.
void disable(std::string_view unit, std::string_view target = "default.target");

/// Runs `systemctl --user` with the arguments, output discarded; its exit status, or -1 when
/// it cannot be started.
int systemctl(const std::vector<std::string>& arguments);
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
/// the program) escaped.
std::string commandLine(const std::vector<std::string>& arguments);

}  // namespace UserUnits

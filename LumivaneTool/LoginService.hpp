#pragma once
// `lumivane serve` as a login service: a systemd user unit that runs it after every login and
// restarts it whenever it ends. Owns the unit file, its link into default.target, how it is
// started, stopped and inspected, and the texts that tell the user about it.
//
// The service manager is reached through one injectable call with three verbs, each answering
// a status (0: done) and the manager's words:
//   {"print", unit}      loaded (0) or not; the output holds "pid = N" while a process runs
//   {"bootout", unit}    stops it; 0 only when it was loaded
//   {"bootstrap", unit}  reloads the unit files and (re)starts it
//   {"reload"}           reloads the unit files (after one was removed)
// The default speaks `systemctl --user` through Platform/UserUnits.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UserUnits.hpp"
#include "engine/ToolError.hpp"

struct LoginService {
    /// What systemd sets XPC_SERVICE_NAME to in the service's process (the unit says so), so
    /// that the tool can tell it runs as the login service.
    static constexpr std::string_view label = "io.sarnwick.lumivane.serve";
    static constexpr std::string_view unitName = "io.sarnwick.lumivane.serve.service";

    using Manager = std::function<UserUnits::Outcome(const std::vector<std::string>& arguments)>;

    /// This program's executable with links resolved; none when the system cannot tell.
    std::optional<std::string> executable;
    Manager manager = &LoginService::runManager;
    /// Between bootstrap attempts while an earlier copy is still being stopped.
    double retryPause = 0.5;

    /// The record with its defaults: this executable and systemctl.
    static LoginService make();

    /// Writes the unit and its link and starts the service; the text to print, or the failure.
    std::expected<std::string, ToolError> install(const std::vector<std::string>& extraArguments) const;
    /// Stops the service and removes the unit and its link; the text to print.
    std::string uninstall() const;
    /// One line on the service's state, for `lumivane status`.
    std::string statusLine() const;

    /// True when this process is the login service: XPC_SERVICE_NAME is exactly the label.
    static bool isKeptAlive(const std::map<std::string, std::string>& environment);

    static std::string unitPath();
    /// The unit's text for the program arguments (executable first).
    static std::string unitText(const std::vector<std::string>& programArguments);
    /// The arguments the installed unit runs, from its ExecStart= line; none when there is no
    /// unit file or no readable command in it.
    static std::optional<std::vector<std::string>> installedArguments();

    /// The default manager: the three verbs over `systemctl --user`.
    static UserUnits::Outcome runManager(const std::vector<std::string>& arguments);
};

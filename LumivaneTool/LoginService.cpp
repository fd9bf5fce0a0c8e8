/*
 * Installs, removes and reports on a systemd unit that runs this executable with `serve`. The
 * public operations write or read the unit's file through UserUnits and send short verbs to
 * `manager`; runManager carries out such verbs with systemctl and answers with a status and text.
 * That text is a small protocol of its own: print emits a "pid = " line, which the status report
 * parses back. Installing must write the file before the start, because the start makes systemd
 * read it.
 */
#include "LumivaneTool/LoginService.hpp"

#include <chrono>
#include <thread>

#include "LumivaneTool/CommandLine.hpp"

namespace {

// For display only: words are joined without quoting, so one containing a space cannot be told
// apart. The unit file gets its command line from UserUnits::commandLine instead.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

/// The text after "pid = " on the first line (spaces and tabs trimmed) that begins with it.
std::optional<std::string> pidText(const std::string& output) {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A last line without a line feed still counts; start then lands past the end and the loop
        // stops.
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + start, end - start);
        start = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.starts_with("pid = ")) return std::string(line.substr(6));
    }
    return std::nullopt;
}

// "activating" counts too, as systemd reports it while a unit waits to be restarted. Such a unit
// has no main process yet, so print answers 0 with no pid and the status reads "not running at
// this moment".
bool loaded(const std::optional<UserUnits::State>& state) {
    return state && (state->activeState == "active" || state->activeState == "activating");
}

}  // namespace

LoginService LoginService::make() {
    LoginService service;
    // When the path is unknown, `executable` keeps its initial value; install refuses to go on if
    // that is unset.
    if (std::string path = CommandLine::executablePath(); !path.empty()) service.executable = std::move(path);
    return service;
}

std::string LoginService::unitPath() { return UserUnits::unitPath(unitName); }

std::string LoginService::unitText(const std::vector<std::string>& programArguments) {
    // The Environment line is how the started process later recognises itself: isKeptAlive
    // compares the same variable with the same label, so the two must change together.
    // Restart=always brings the process back even after a clean exit, but not after a systemctl
    // stop.
    return "# Written by `lumivane serve --install`; `lumivane serve --uninstall` removes it.\n"
           "[Unit]\n"
           "Description=Lumivane instance: serves this computer's log to the Lumivane app\n"
           "\n"
           "[Service]\n"
           "ExecStart=" +
           UserUnits::commandLine(programArguments) +
           "\n"
           "Environment=XPC_SERVICE_NAME=" +
           std::string(label) +
           "\n"
           "Restart=always\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

// A missing setting, a line that cannot be split into words and an empty command all give none,
// which statusLine treats as no installed file.
std::optional<std::vector<std::string>> LoginService::installedArguments() {
    const auto line = UserUnits::setting(unitName, "ExecStart");
    if (!line) return std::nullopt;
    auto words = UserUnits::commandWords(*line);
    if (!words || words->empty()) return std::nullopt;
    return words;
}

std::expected<std::string, ToolError> LoginService::install(const std::vector<std::string>& extraArguments) const {
    if (!executable) return std::unexpected(ToolError{"cannot tell where this tool is, so systemd could not start it"});
    std::vector<std::string> arguments{*executable, "serve"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());

    const std::string path = unitPath();
    if (auto written = UserUnits::write(unitName, unitText(arguments)); !written)
        return std::unexpected(ToolError{"cannot write " + path + ": " + written.error().text});
    // What makes it start at every login (WantedBy=default.target), made here so that an
    // install does not depend on the manager being reachable.
    if (auto linked = UserUnits::enable(unitName); !linked)
        return std::unexpected(
            ToolError{"cannot write " + UserUnits::wantsLink(unitName) + ": " + linked.error().text});

    const std::vector<std::string> bootout{"bootout", std::string(unitName)};
    const std::vector<std::string> bootstrap{"bootstrap", std::string(unitName)};
    // Status 0 means that a running copy was stopped; this decides whether a failed start is worth
    // repeating.
    const bool wasLoaded = manager(bootout).status == 0;
    // On a fresh install this is the only try. After stopping an old copy up to six more follow,
    // seven in all, with a pause before each.
    UserUnits::Outcome started = manager(bootstrap);
    // The old copy may still be going down when the first start comes.
    for (int retry = 0; wasLoaded && started.status != 0 && retry < 6; ++retry) {
        std::this_thread::sleep_for(std::chrono::duration<double>(retryPause));
        started = manager(bootstrap);
    }
    // The file and its link stay in place on this failure, which is why the message can promise a
    // start at the next login.
    if (started.status != 0) {
        const std::string reason = started.reason();
        return std::unexpected(ToolError{"wrote " + path + ", but systemd did not start it: " + reason +
                                         "\nIt starts when you next log in to this computer. "
                                         "`lumivane serve --uninstall` removes it."});
    }
    return "Lumivane runs as a login service now, and again after every login:\n  " + joined(arguments) +
           "\n  file    " + path + "\n  state   lumivane status\n  remove  lumivane serve --uninstall";
}

std::string LoginService::uninstall() const {
    // Stopped before the file goes, while systemd can still find the unit by its definition.
    const bool wasLoaded = manager({"bootout", std::string(unitName)}).status == 0;
    UserUnits::disable(unitName);
    const bool removed = UserUnits::remove(unitName);
    // The manager forgets the unit once it reads the folder again.
    if (wasLoaded || removed) (void)manager({"reload"});
    return wasLoaded || removed ? "The Lumivane login service is stopped and removed."
                                : "The Lumivane login service is not installed.";
}

// Combines two independent facts, whether the file gives a command and whether the manager has the
// unit loaded. With a file, a print of status 0 and "pid = 412" gives "running, pid 412"; without
// a file, status 0 means that the unit outlived it.
std::string LoginService::statusLine() const {
    const auto arguments = installedArguments();
    const UserUnits::Outcome printed = manager({"print", std::string(unitName)});
    if (arguments) {
        const std::string words = joined(*arguments);
        if (printed.status != 0)
            return "Login service: installed, not started; it starts at your next login (" + words + ")";
        if (const auto pid = pidText(printed.output)) return "Login service: running, pid " + *pid + " (" + words + ")";
        return "Login service: installed, not running at this moment; systemd starts it again (" + words + ")";
    }
    if (printed.status != 0) return "Login service: not installed (`lumivane serve --install` sets it up).";
    return "Login service: running, but its file " + unitPath() + " is gone. `lumivane serve --uninstall` stops it.";
}

bool LoginService::isKeptAlive(const std::map<std::string, std::string>& environment) {
    const auto it = environment.find("XPC_SERVICE_NAME");
    return it != environment.end() && it->second == label;
}

UserUnits::Outcome LoginService::runManager(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return {-1, "no verb"};
    const std::string& verb = arguments[0];
    const std::string unit = arguments.size() > 1 ? arguments[1] : std::string();
    if (verb == "print") {
        const auto state = UserUnits::show(unit);
        // 3 stands for a unit that is known but not loaded, 1 for no state at all; statusLine only
        // tells zero from nonzero.
        if (!loaded(state)) return {state ? 3 : 1, ""};
        return {0, state->mainPid > 0 ? "pid = " + std::to_string(state->mainPid) + "\n" : ""};
    }
    if (verb == "bootout") {
        // Read before the stop, because systemctl also succeeds when stopping a unit that is not
        // running. That case becomes status 5, so that 0 keeps meaning that something was stopped.
        const bool wasLoaded = loaded(UserUnits::show(unit));
        UserUnits::Outcome stopped = UserUnits::systemctlWithOutput({"stop", unit});
        if (stopped.status == 0 && !wasLoaded) stopped.status = 5;
        return stopped;
    }
    if (verb == "bootstrap") {
        // systemd keeps its earlier reading of unit files until told to reload; without this step
        // the restart could run the previous command line.
        UserUnits::Outcome reloaded = UserUnits::systemctlWithOutput({"daemon-reload"});
        if (reloaded.status != 0) return reloaded;
        return UserUnits::systemctlWithOutput({"restart", unit});
    }
    if (verb == "reload") return UserUnits::systemctlWithOutput({"daemon-reload"});
    return {-1, "unknown verb " + verb};
}

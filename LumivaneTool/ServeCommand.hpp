#pragma once
// `lumivane serve`: keeps an instance running without an agent, so that the Lumivane app (on
// this computer, or with --network on others of the local network) can watch this computer's
// log. The first viewer starts a capture at level debug; the store goes after 2 idle minutes.
// With --install it becomes the login service instead, with --uninstall it removes that.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ToolError.hpp"

namespace ServeCommand {

struct Options {
    enum class Action { run, install, uninstall, help };
    Action action = Action::run;
    bool network = false;
    /// 0: the system chooses.
    uint16_t port = 0;
    bool operator==(const Options&) const = default;
};

/// The options from the arguments after "serve", or the usage error to show.
std::expected<Options, ToolError> parse(const std::vector<std::string>& arguments);

/// The login service's extra arguments: "--network" when set, then "--port" and the port.
std::vector<std::string> installArguments(const Options& options);

/// The help text, without a final line feed.
const std::string& helpText();

/// "<name> serves this computer's log to the Lumivane app on this computer[ and on the local
/// network], on port P. Stop it with Ctrl-C."
std::string listeningLine(std::string_view name, bool network, uint16_t port);

/// The whole command; never returns.
[[noreturn]] void main(const std::vector<std::string>& arguments);

/// Serves until a signal or a viewer's quit; never returns.
[[noreturn]] void run(const Options& options);

}  // namespace ServeCommand

#pragma once
// Where outside programs are looked for. Each caller names the place the program is expected
// (a fixed system path, or beside our own executable); LUMIVANE_TOOL_OVERRIDES names a folder
// whose programs take the place of those of the same file name, which is how tests put fakes
// in place of xcrun, go-ios or the log tool without touching system folders.
#include <string>
#include <string_view>

#include "Platform/Process.hpp"

namespace ExternalTools {

/// The folder named by LUMIVANE_TOOL_OVERRIDES, or empty.
std::string overrideDirectory();

/// The folder holding the running executable (from /proc/self/exe), without a trailing "/".
std::string executableDirectory();

/// `systemPath` (for example "/usr/bin/xcrun"), or the override folder's program of the same
/// file name when there is one.
std::string resolve(std::string_view systemPath);

/// The program `name` beside the running executable, or the override folder's one.
std::string besideExecutable(std::string_view name);

/// The log tool: "lumivane-log", beside the running executable (or overridden).
std::string logTool();

/// Why the log tool at `path` could not be started, in one sentence (no full stop) that leads
/// with the cause: a program that is not there is named with the place it was looked for
/// ("the journal bridge lumivane-log is not at /usr/bin/lumivane-log; reinstall Lumivane"); in a
/// build folder the advice is the command that builds it.
std::string logToolFailure(const std::string& path, const Process::LaunchError& error);

/// True when `path` names an executable regular file.
bool isExecutable(const std::string& path);

}  // namespace ExternalTools

#pragma once
// The app's command line as a whole: `lumivane-app [OPTION…] [FILE…]`. The launch flags are acted
// on where they belong (the windows, the instance directory, the device opening, the updater);
// this reads what only the program entry needs: whether to print the help or the version and
// exit (before any display is opened), and which files to open. One table lists every flag with
// its value, so the help and the reading of the files agree with each other.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct BundleInfo;

namespace LaunchArguments {

struct Flag {
    /// How the argument after the flag is taken: never, always, or when it is not a flag itself.
    enum class Value { none, required, optional };
    std::string_view name;
    Value value = Value::none;
    /// The value's placeholder in the help, empty for none.
    std::string_view placeholder;
    std::string_view help;
    /// False for the flags that tests and diagnostics drive the app with: they work, but the
    /// help leaves them out.
    bool listed = true;
};

/// Every launch flag the app acts on, in the help's order.
std::span<const Flag> flags();

struct Reading {
    enum class Request { open, help, version };
    Request request = Request::open;
    /// The arguments that are neither a flag nor a flag's value, in order.
    std::vector<std::string> files;
    /// The first argument that looks like an option ("-…") and is none of the app's.
    std::optional<std::string> unknown;
    bool operator==(const Reading&) const = default;
};

/// `arguments` with the program's path first. "--help" or "-h" asks for the help, "--version"
/// for the version (the first of them wins); a flag's value is never a file, and neither is an
/// argument that starts with "-".
Reading read(const std::vector<std::string>& arguments);

/// The usage and the listed flags, ending in a line break; every line fits 80 columns.
std::string helpText(const BundleInfo& bundle);

/// What the app says to an argument `read` found unknown: one line naming the help.
std::string unknownOptionText(const std::string& argument);

/// Why the app cannot open a window here, in one line, or none: no platform is named (in
/// QT_QPA_PLATFORM or by a "-platform" argument) and neither DISPLAY nor WAYLAND_DISPLAY names
/// a display.
std::optional<std::string> missingDisplayText(const std::vector<std::string>& arguments,
                                              const std::map<std::string, std::string>& environment);
/// The product's name and version, as the About tab shows them, ending in a line break.
std::string versionText(const BundleInfo& bundle);

}  // namespace LaunchArguments

#pragma once
// The app's command line as a whole: `lumivane-app [OPTION…] [FILE…]`. The launch flags are acted
// on where they belong (the windows, the instance directory, the device opening, the updater);
// this reads what only the program entry needs: whether to print the help or the version and
// exit (before any display is opened), and which files to open. One table lists every flag with
// its value, so the help and the reading of the files agree with each other.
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
};

/// Every launch flag the app acts on, in the help's order.
std::span<const Flag> flags();

struct Reading {
    enum class Request { open, help, version };
    Request request = Request::open;
    /// The arguments that are neither a flag nor a flag's value, in order.
    std::vector<std::string> files;
    bool operator==(const Reading&) const = default;
};

/// `arguments` with the program's path first. "--help" or "-h" asks for the help, "--version"
/// for the version (the first of them wins); a flag's value is never a file, and neither is an
/// argument that starts with "-".
Reading read(const std::vector<std::string>& arguments);

/// The usage and the flags, ending in a line break.
std::string helpText(const BundleInfo& bundle);
/// The product's name and version, as the About tab shows them, ending in a line break.
std::string versionText(const BundleInfo& bundle);

}  // namespace LaunchArguments

/*
 * Sorts the command line into a request, files and the first unknown option, and builds the texts
 * for help, version, an unknown option and a missing display. One table of flags drives both
 * read(), which learns from it which arguments belong to a flag, and helpText(), which lays out
 * its listed entries. Flags are only recognized here, not acted on, and read() does not keep their
 * values. Printing and exiting are left to the caller.
 */
#include "Shell/LaunchArguments.hpp"

#include <array>
#include <algorithm>

#include "Shell/BundleInfo.hpp"
#include "Shell/ProductConfig.hpp"

namespace LaunchArguments {

namespace {

using Value = Flag::Value;

constexpr std::string_view helpFlag = "--help";
constexpr std::string_view shortHelpFlag = "-h";
constexpr std::string_view versionFlag = "--version";

// An entry's Value decides whether read() skips the argument after the flag, so it has to match
// how the flag's own reader behaves. Entries ending in `false` are accepted but left out of the
// help.
constexpr std::array table{
    Flag{"--autostart-capture", Value::none, "", "a new window starts a live capture of this computer"},
    Flag{"--connect-dlt", Value::required, "HOST[:PORT]", "a new window connects to a DLT daemon (port 3490)"},
    Flag{"--connect-android", Value::optional, "[SERIAL]",
         "a new window connects to an Android device's logcat (the first ready one)"},
    Flag{"--connect-remote", Value::required, "HOST[:PORT]",
         "a new window connects to a relay on another computer (port 21570; token from LUMIVANE_RELAY_TOKEN)"},
    Flag{"--open-settings", Value::optional, "[TAB]",
         "open the settings window (on General, Appearance, Diagnostics or About)"},
    Flag{"--list-instances", Value::none, "", "log every Lumivane instance found, with its details", false},
    Flag{"--instance-search", Value::required, "off", "do not search the network for instances", false},
    Flag{"--instance-address", Value::required, "HOST:PORT", "also look for an instance at this address"},
    Flag{"--instance-open", Value::required, "HOST:PORT", "follow the instance at this address in a window"},
    Flag{"--instance-pause", Value::required, "A,B",
         "pause that window A seconds after it went live and follow again B seconds later", false},
    Flag{"--instance-stop", Value::required, "HOST:PORT", "ask the instance at this address to stop capturing", false},
    Flag{"--instance-quit", Value::required, "HOST:PORT", "ask the instance at this address to quit", false},
    Flag{"--connect-device", Value::required, "UDID", "capture an iPhone or iPad (through go-ios)"},
    Flag{"--device-stop-after", Value::required, "SECONDS", "stop that device capture after SECONDS", false},
    Flag{"--skip-update-check", Value::none, "", "check for no updates in this run", false},
};

constexpr size_t helpColumns = 80;

/// Columns a text takes: one per character (UTF-8 continuation bytes take none).
size_t columns(std::string_view text) {
    // The mask keeps the top two bits, which are 10 in a continuation byte: "—" is three bytes and
    // counts as 1.
    return static_cast<size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

/// `text` broken at spaces into lines of at most `width` columns.
std::vector<std::string> wrapped(std::string_view text, size_t width) {
    // Starts with one empty line, so even an empty text gives a line and helpText() may call
    // front().
    std::vector<std::string> lines{""};
    size_t at = 0;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        const std::string_view word = text.substr(at, space == std::string_view::npos ? text.npos : space - at);
        at = space == std::string_view::npos ? text.size() : space + 1;
        // The 1 is the joining space. At width 8, "stop the" (4 + 1 + 3 = 8) stays on one line and
        // a following "capture" starts a new one. A word longer than the width gets a line to
        // itself and is not cut.
        if (!lines.back().empty() && columns(lines.back()) + 1 + columns(word) > width) lines.emplace_back();
        lines.back() += (lines.back().empty() ? "" : " ") + std::string(word);
    }
    return lines;
}

std::string productName(const BundleInfo& bundle) {
    return ProductConfig::forMode(ProductConfig::resolveMode(bundle), bundle).productName;
}

}  // namespace

std::span<const Flag> flags() { return table; }

Reading read(const std::vector<std::string>& arguments) {
    Reading reading;
    bool asked = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasNext = i + 1 < arguments.size();
        if (argument == helpFlag || argument == shortHelpFlag || argument == versionFlag) {
            // The first request wins: "--help --version" asks for help. Reading goes on, so later
            // files and an unknown option are still recorded.
            if (!std::exchange(asked, true))
                reading.request = argument == versionFlag ? Reading::Request::version : Reading::Request::help;
            continue;
        }
        const auto flag = std::ranges::find(table, std::string_view(argument), &Flag::name);
        // Names must match whole, so "--open-settings=About" is not found here and ends up as
        // unknown. A required value is taken whatever it looks like, even "--help"; an optional
        // one only when it does not start with "--". "--connect-android a.dlt" therefore takes
        // a.dlt as the value, not as a file.
        if (flag != table.end()) {
            // The flags' own readers take the next argument the same way.
            if (hasNext && (flag->value == Value::required ||
                            (flag->value == Value::optional && !arguments[i + 1].starts_with("--"))))
                ++i;
            continue;
        }
        if (argument.empty()) continue;
        if (argument.starts_with("-")) {
            if (!reading.unknown) reading.unknown = argument;
            continue;
        }
        reading.files.push_back(argument);
    }
    return reading;
}

std::string helpText(const BundleInfo& bundle) {
    std::string text = productName(bundle) + " — capture, store and search logs.\n\n";
    text += "Usage: lumivane-app [OPTION…] [FILE…]\n\n";
    text += "Each FILE opens in a window of its own: a DLT capture (.dlt), an Android logcat\n"
            "dump (.logcat, or a .log or .txt that reads as one), an export of this app\n"
            "(.lvlog, .ndjson, .json) or a journal folder (a folder of .journal files, such\n"
            "as a copy of /var/log/journal, whatever its name). Without one, a window opens\n"
            "on its home screen.\n\n";
    text += "Options:\n";
    size_t width = 0;
    const auto left = [](const Flag& flag) {
        return std::string(flag.name) + (flag.placeholder.empty() ? "" : " " + std::string(flag.placeholder));
    };
    for (const Flag& flag : table)
        if (flag.listed) width = std::max(width, columns(left(flag)));
    // A flag's help goes on in the same column on the lines after its first.
    const size_t indent = 2 + width + 2;
    const auto line = [&](const std::string& head, std::string_view help) {
        // With a widest left side of 28 columns the indent is 2 + 28 + 2 = 32, which leaves 48
        // columns for the help.
        const auto lines = wrapped(help, helpColumns - indent);
        // min() keeps the unsigned subtraction from wrapping around for a head wider than `width`,
        // which is possible because the two heads added after the table are not measured.
        text += "  " + head + std::string(width - std::min(width, columns(head)) + 2, ' ') + lines.front() + "\n";
        for (size_t i = 1; i < lines.size(); ++i) text += std::string(indent, ' ') + lines[i] + "\n";
    };
    for (const Flag& flag : table)
        if (flag.listed) line(left(flag), flag.help);
    line("--help, -h", "print this help and exit");
    line(std::string(versionFlag), "print the version and exit");
    return text;
}

std::string unknownOptionText(const std::string& argument) {
    return "lumivane-app: unknown option `" + argument + "`. `lumivane-app --help` lists its options.\n";
}

std::optional<std::string> missingDisplayText(const std::vector<std::string>& arguments,
                                              const std::map<std::string, std::string>& environment) {
    const auto set = [&](const char* name) {
        const auto it = environment.find(name);
        return it != environment.end() && !it->second.empty();
    };
    // Any one is enough, but an empty value counts as not set. QT_QPA_PLATFORM counts because it
    // can name a platform that needs no display, such as offscreen; which one it names is not
    // examined.
    if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return std::nullopt;
    // Qt reads its own options with one dash or two.
    if (std::ranges::any_of(arguments, [](const std::string& a) { return a == "-platform" || a == "--platform"; }))
        return std::nullopt;
    return "lumivane-app: no display to open a window on: neither DISPLAY nor WAYLAND_DISPLAY is set. Start it in a "
           "desktop session, or under Xvfb.\n";
}

// With version 1.4 and build 210 the line ends in "1.4 (210)"; without a version "—" takes its
// place, and without a build the parentheses are left out.
std::string versionText(const BundleInfo& bundle) {
    std::string text = productName(bundle) + " " + bundle.text(BundleInfo::shortVersionKey).value_or("—");
    if (const auto build = bundle.text(BundleInfo::buildVersionKey)) text += " (" + *build + ")";
    return text + "\n";
}

}  // namespace LaunchArguments

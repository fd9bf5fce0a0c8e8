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

constexpr std::array table{
    Flag{"--autostart-capture", Value::none, "", "a new window starts a live capture of this computer"},
    Flag{"--connect-dlt", Value::required, "HOST[:PORT]", "a new window connects to a DLT daemon (port 3490)"},
    Flag{"--connect-android", Value::optional, "[SERIAL]",
         "a new window connects to an Android device's logcat (the first ready one)"},
    Flag{"--connect-remote", Value::required, "HOST[:PORT]",
         "a new window connects to a relay on another computer (port 21570; token from LUMIVANE_RELAY_TOKEN)"},
    Flag{"--open-settings", Value::optional, "[TAB]",
         "open the settings window (on General, Appearance, Diagnostics or About)"},
    Flag{"--list-instances", Value::none, "", "log every Lumivane instance found, with its details"},
    Flag{"--instance-search", Value::required, "off", "do not search the network for instances"},
    Flag{"--instance-address", Value::required, "HOST:PORT", "also look for an instance at this address"},
    Flag{"--instance-open", Value::required, "HOST:PORT", "follow the instance at this address in a window"},
    Flag{"--instance-pause", Value::required, "A,B",
         "pause that window A seconds after it went live and follow again B seconds later"},
    Flag{"--instance-stop", Value::required, "HOST:PORT", "ask the instance at this address to stop capturing"},
    Flag{"--instance-quit", Value::required, "HOST:PORT", "ask the instance at this address to quit"},
    Flag{"--connect-device", Value::required, "UDID", "capture an iPhone or iPad (through go-ios)"},
    Flag{"--device-stop-after", Value::required, "SECONDS", "stop that device capture after SECONDS"},
    Flag{"--skip-update-check", Value::none, "", "check for no updates in this run"},
};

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
            if (!std::exchange(asked, true))
                reading.request = argument == versionFlag ? Reading::Request::version : Reading::Request::help;
            continue;
        }
        const auto flag = std::ranges::find(table, std::string_view(argument), &Flag::name);
        if (flag != table.end()) {
            // The flags' own readers take the next argument the same way.
            if (hasNext && (flag->value == Value::required ||
                            (flag->value == Value::optional && !arguments[i + 1].starts_with("--"))))
                ++i;
            continue;
        }
        if (argument.empty() || argument.starts_with("-")) continue;
        reading.files.push_back(argument);
    }
    return reading;
}

std::string helpText(const BundleInfo& bundle) {
    std::string text = productName(bundle) + " — capture, store and search logs.\n\n";
    text += "Usage: lumivane-app [OPTION…] [FILE…]\n\n";
    text += "Each FILE opens in a window of its own: a DLT capture (.dlt), an Android logcat dump (.logcat,\n"
            "or a .log or .txt that reads as one), a LumivaneKit export (.lvlog, .ndjson, .json) or a\n"
            ".logarchive folder. Without one, a window opens on its home screen.\n\n";
    text += "Options:\n";
    size_t width = 0;
    const auto left = [](const Flag& flag) {
        return std::string(flag.name) + (flag.placeholder.empty() ? "" : " " + std::string(flag.placeholder));
    };
    for (const Flag& flag : table) width = std::max(width, left(flag).size());
    const auto line = [&](const std::string& head, std::string_view help) {
        text += "  " + head + std::string(width - std::min(width, head.size()) + 2, ' ') + std::string(help) + "\n";
    };
    for (const Flag& flag : table) line(left(flag), flag.help);
    line("--help, -h", "print this help and exit");
    line(std::string(versionFlag), "print the version and exit");
    return text;
}

std::string versionText(const BundleInfo& bundle) {
    std::string text = productName(bundle) + " " + bundle.text(BundleInfo::shortVersionKey).value_or("—");
    if (const auto build = bundle.text(BundleInfo::buildVersionKey)) text += " (" + *build + ")";
    return text + "\n";
}

}  // namespace LaunchArguments

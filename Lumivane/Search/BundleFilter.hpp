#pragma once
// The app filter: one app by bundle identifier, with the name of its executable when the app is
// installed here (then the process column narrows the table; otherwise the subsystem does).
#include <optional>
#include <string>
#include <string_view>

class AppCatalog;

struct BundleFilter {
    std::string bundleId;                    // trimmed
    std::optional<std::string> processName;  // the executable's file name; none when not installed here

    /// The identifier trimmed of whitespace and line breaks, with the executable the catalogue
    /// knows for it; none when nothing is left after trimming.
    static std::optional<BundleFilter> resolve(std::string_view bundleId, const AppCatalog& catalog);
    /// The identifier trimmed, without looking anything up: for apps of another computer.
    static std::optional<BundleFilter> trimmed(std::string_view bundleId);

    bool operator==(const BundleFilter&) const = default;
};

/*
 * Turns the constants of BundleValues.inc into one BundleInfo that lives for the whole process,
 * and looks up text among its properties. Only the mode and the two versions go into `properties`;
 * the other values fill plain fields.
 */
#include "Shell/BundleInfo.hpp"

// The configure step writes the build's values into this file (see Lumivane/CMakeLists.txt).
#include "BundleValues.inc"

std::optional<std::string> BundleInfo::text(std::string_view key) const {
    const auto found = properties.find(key);
    // The type is checked first because get<std::string>() throws on a number or a list; such a
    // value reads as missing.
    if (found == properties.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

const BundleInfo& BundleInfo::main() {
    static const BundleInfo info = [] {
        BundleInfo made;
        const auto put = [&made](const char* key, std::string_view value) {
            // Without the key, text() answers none and callers use their fallback, as versionText
            // does with "—".
            if (!value.empty()) made.properties[key] = std::string(value);
        };
        put(productModeKey, BundleValues::productMode);
        put(shortVersionKey, BundleValues::shortVersion);
        put(buildVersionKey, BundleValues::buildVersion);
        // Unlike the keys above, the fields from here on are set even when empty.
        made.standardStatistics = {std::string(BundleValues::standardAppId), std::string(BundleValues::standardKey)};
        made.automotiveStatistics = {std::string(BundleValues::automotiveAppId),
                                     std::string(BundleValues::automotiveKey)};
        made.website = BundleValues::website;
        made.contactMail = BundleValues::contactMail;
        made.makerWebsite = BundleValues::makerWebsite;
        made.statisticsWebsite = BundleValues::statisticsWebsite;
        made.updateFeedUrl = BundleValues::updateFeedUrl;
        made.updateSignerKey = BundleValues::updateSignerKey;
        return made;
    }();
    return info;
}

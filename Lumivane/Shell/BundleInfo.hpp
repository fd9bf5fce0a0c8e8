#pragma once
// What the build says about itself, read where the system's app would read its bundle's property
// list: the product mode key ("SWProductMode"), the versions ("CFBundleShortVersionString",
// "CFBundleVersion"), the statistics identity of each product and the web addresses. A build
// takes every value from CMake cache variables at configure time; the source tree holds none,
// and an empty variable leaves its key out (or its address empty).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct BundleInfo {
    static constexpr const char* productModeKey = "SWProductMode";
    static constexpr const char* shortVersionKey = "CFBundleShortVersionString";
    static constexpr const char* buildVersionKey = "CFBundleVersion";

    /// The statistics service's identity of one product: its application identifier and the
    /// ingestion key that authorizes its uploads.
    struct StatisticsIdentity {
        std::string appId;
        std::string ingestionKey;
        bool operator==(const StatisticsIdentity&) const = default;
    };

    /// Keys as the property list names them; a value may be of any type, a missing key is absent.
    nlohmann::json properties = nlohmann::json::object();
    StatisticsIdentity standardStatistics;
    StatisticsIdentity automotiveStatistics;
    /// The product website's home page.
    std::string website;
    /// The maker's contact address, without "mailto:".
    std::string contactMail;
    /// The maker's website.
    std::string makerWebsite;
    /// The statistics service's website.
    std::string statisticsWebsite;
    /// The signed update feed's https address and the Base64 Ed25519 key it is signed with.
    std::string updateFeedUrl;
    std::string updateSignerKey;

    bool operator==(const BundleInfo&) const = default;

    /// The value of `key` when it is text; none when missing or of another type.
    std::optional<std::string> text(std::string_view key) const;

    /// This build's values; made once.
    static const BundleInfo& main();
};

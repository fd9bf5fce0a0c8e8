/*
 * Checks how the attributes sent with signals are derived from build and system facts. The table
 * passes hand-made facts to makeSignalAttributeCache; the last test passes those of the running
 * build, where only loose checks hold on every machine.
 */
#include <gtest/gtest.h>

#include "Tallyhawk/SignalAttributeCache.hpp"

namespace signal_attribute_cache_test {

namespace {

TEST(SignalAttributeCacheTest, MadeFromTheBuildAndTheSystem) {
    struct Case {
        std::string name;
        AppInfo info;
        SignalAttributeCache expected;
    };
    // The OS version joins VERSION_ID, quoted or not, with the kernel release: "12" and
    // 6.1.0-18-amd64 give "12 (build 6.1.0-18-amd64)". Missing parts become "unknown", one by one.
    const std::vector<Case> cases = {
        {"everything given",
         {"1.4.0", "812", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64", "x86_64"},
         {"1.4.0", "812", "Linux", "12 (build 6.1.0-18-amd64)", "x86_64", "desktop"}},
        {"no build number",
         {"1.4.0", std::nullopt, "VERSION_ID=24.04\n", "6.8.0", "aarch64"},
         {"1.4.0", "unknown", "Linux", "24.04 (build 6.8.0)", "aarch64", "desktop"}},
        {"no versions and an os-release without VERSION_ID",
         {std::nullopt, std::nullopt, "NAME=\"Debian GNU/Linux\"\nVERSION_CODENAME=trixie\n", "6.12.0", "x86_64"},
         {"unknown", "unknown", "Linux", "unknown (build 6.12.0)", "x86_64", "desktop"}},
    };
    for (const auto& c : cases) EXPECT_EQ(makeSignalAttributeCache(c.info), c.expected) << c.name;
}

TEST(SignalAttributeCacheTest, ThisBuildReportsItsVersion) {
    const auto cache = makeSignalAttributeCache(AppInfo::current());
    EXPECT_NE(cache.appVersion, "unknown");
    EXPECT_FALSE(cache.deviceModel.empty());
}

}  // namespace

}  // namespace signal_attribute_cache_test

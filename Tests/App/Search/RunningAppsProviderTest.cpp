/*
 * Checks how RunningAppsProvider::apps turns a raw list of running apps into the list to show: it
 * filters, drops repeated ids, fills in missing names and sorts. A table of cases drives the one
 * test.
 */
#include <gtest/gtest.h>

#include "Search/RunningAppsProvider.hpp"

namespace running_apps_provider_test {

namespace {

using RunningAppsProvider::RawApp;

struct Case {
    std::string name;
    std::vector<RawApp> raw;
    std::vector<RunningApp> apps;
};

// An id may be missing as well as empty, and either keeps the app out of the list.
RawApp raw(std::optional<std::string> id, std::string name, std::optional<std::string> process = std::nullopt,
           bool regular = true) {
    return {std::move(id), std::move(name), std::move(process), regular};
}

// The last member has no value in any expected app, so apps() must leave it unset.
RunningApp app(std::string id, std::string name, std::optional<std::string> process = std::nullopt) {
    return {std::move(id), std::move(name), std::move(process), std::nullopt};
}

TEST(RunningAppsProviderTest, AppsFromRawApps) {
    const std::vector<Case> cases = {
        {"nothing running", {}, {}},
        {"two copies give one entry, the first listed",
         {raw("org.a", "A", "a1"), raw("org.a", "A2", "a2")},
         {app("org.a", "A", "a1")}},
        {"accessory, without an id or with an empty one: not listed",
         {raw("org.bg", "Helper", "h", false), raw(std::nullopt, "Nameless"), raw("", "Empty"), raw("org.ok", "Ok")},
         {app("org.ok", "Ok")}},
        {"no name: listed and sorted under the identifier",
         {raw("org.zeta", "Alpha"), raw("org.b", "")},
         {app("org.zeta", "Alpha"), app("org.b", "org.b")}},
        {"case is ignored",
         {raw("z", "zoom"), raw("a", "Alpha"), raw("b", "beta")},
         {app("a", "Alpha"), app("b", "beta"), app("z", "zoom")}},
        {"equal names keep their order",
         {raw("org.mail.two", "Mail"), raw("org.abc", "Calendar"), raw("org.mail.one", "Mail")},
         {app("org.abc", "Calendar"), app("org.mail.two", "Mail"), app("org.mail.one", "Mail")}},
    };
    // Whole vectors are compared, so order counts. Sorting goes by the shown name: org.b has no
    // name, is shown as org.b and so comes after Alpha, though its id sorts before org.zeta.
    for (const auto& c : cases) EXPECT_EQ(RunningAppsProvider::apps(c.raw), c.apps) << c.name;
}

}  // namespace

}  // namespace running_apps_provider_test

// ctest-labels: threaded
// The one-time removal of the earlier version's tunnel helper, over a fake registry: the
// setting is marked first, the registry is asked on the utility pool, each outcome is logged.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport/AppTestSupport.hpp"
#include "Sources/LegacyHelperRegistry.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"

namespace legacy_helper_registry_test {

namespace {

using namespace std::chrono_literals;
using Status = LegacyHelperRegistry::Status;
using Unregistered = std::expected<void, LegacyHelperRegistry::UnregisterError>;

// Answers with the status and the result given at construction, so a test fixes the outcome
// beforehand and afterwards reads from the counters how far the removal went.
class FakeRegistry final : public LegacyHelperRegistry {
public:
    FakeRegistry(Status status, Unregistered unregisterResult)
        : status_(status), unregisterResult_(std::move(unregisterResult)) {}
    Status status() override {
        ++statusCalls;
        return status_;
    }
    Unregistered unregister() override {
        ++unregisterCalls;
        return unregisterResult_;
    }
    // Atomic because the removal runs on a pool thread while the test reads the counters from its
    // own.
    std::atomic<int> statusCalls{0}, unregisterCalls{0};

private:
    Status status_;
    Unregistered unregisterResult_;
};

// The recorded texts about the old helper, in the order the log returns them. Tests also wait for
// this list to fill, as the sign that the background part has got as far as its log line.
std::vector<std::string> helperLines(const SystemLog::Recorder& log) {
    std::vector<std::string> out;
    for (const auto& entry : log.matching("old tunnel helper")) out.push_back(entry.message);
    return out;
}

// Runs a table of outcomes through the removal. Four rows expect one log line at info level and no
// error, and the refused one expects an error that quotes the system's message.
TEST(LegacyHelperRegistryTest, EachStatusIsLoggedOnceAndOnlyRegisteredHelpersAreUnregistered) {
    const std::string none = "old tunnel helper: none registered (the system says ";
    struct Case {
        Status status;
        Unregistered unregisterResult;
        int unregisterCalls;
        SystemLog::Level level;
        std::string line;
    };
    // The three statuses without a registration expect 0 unregister calls, so their result is
    // never used. Enabled and requiresApproval expect 1. Status::other is worded as "unknown" in
    // the log line.
    const Case cases[] = {
        {Status::notRegistered, {}, 0, SystemLog::Level::info, none + "notRegistered), nothing to remove"},
        {Status::notFound, {}, 0, SystemLog::Level::info, none + "notFound), nothing to remove"},
        {Status::other, {}, 0, SystemLog::Level::info, none + "unknown), nothing to remove"},
        {Status::enabled,
         {},
         1,
         SystemLog::Level::info,
         "old tunnel helper: its registration (enabled) was removed — Lumivane reads an iPhone without it now"},
        {Status::requiresApproval,
         {},
         1,
         SystemLog::Level::info,
         "old tunnel helper: its registration (requiresApproval) was removed — Lumivane reads an iPhone without it now"},
        {Status::enabled,
         std::unexpected(LegacyHelperRegistry::UnregisterError{
             LegacyHelperRegistry::UnregisterError::Kind::notPermitted, "Operation not permitted"}),
         1, SystemLog::Level::error,
         "old tunnel helper: the system did not let Lumivane remove its registration (enabled): Operation not "
         "permitted. It stays, unused; it can be removed in the system's service settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new recorder, settings object and registry for each row, so the mark left by one row
        // cannot suppress the removal in the next.
        SystemLog::Recorder log;
        Settings settings("");
        auto registry = std::make_shared<FakeRegistry>(c.status, c.unregisterResult);
        removeLegacyTunnelHelper({}, settings, registry);
        // Checked before any waiting, so the mark has to be set on the caller's side and not by
        // the background work.
        EXPECT_TRUE(settings.boolValue("lumivane.legacyTunnelHelper.removalTried", false))
            << "marked before it returns";
        // The registry is asked in the background. The counters below are read after the log line
        // has arrived, because before that they could still be 0.
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return !helperLines(log).empty(); }));
        const auto entries = log.matching("old tunnel helper");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].message, c.line);
        EXPECT_EQ(entries[0].level, c.level);
        EXPECT_EQ(entries[0].category, "lifecycle");
        EXPECT_EQ(registry->statusCalls, 1);
        EXPECT_EQ(registry->unregisterCalls, c.unregisterCalls);

        // The next start, even after a failure, tries nothing and says nothing.
        removeLegacyTunnelHelper({}, settings, registry);
        // A wrong second attempt would also run in the background, so its absence shows only after
        // some time has been allowed for it. Still one line and one status call means the mark
        // alone stopped it.
        AppTestSupport::runFor(100ms);
        EXPECT_EQ(helperLines(log).size(), 1u);
        EXPECT_EQ(registry->statusCalls, 1);
    }
}

// The variable in the environment passed as first argument is what makes this a test run. The
// other tests pass an empty environment and get past this check, although they run under a test
// too.
TEST(LegacyHelperRegistryTest, ATestRunTouchesNeitherTheSettingNorTheRegistry) {
    SystemLog::Recorder log;
    Settings settings("");
    auto registry = std::make_shared<FakeRegistry>(Status::enabled, Unregistered{});
    removeLegacyTunnelHelper({{"XCTestConfigurationFilePath", ""}}, settings, registry);
    AppTestSupport::runFor(100ms);
    // Asks whether the key exists, because reading it with a default of false could not tell a
    // missing mark from one stored as false.
    EXPECT_FALSE(settings.contains("lumivane.legacyTunnelHelper.removalTried"));
    EXPECT_EQ(registry->statusCalls, 0);
    EXPECT_TRUE(helperLines(log).empty());
}

// Passes no registry, so the default one of this platform answers. It is expected to report
// notFound, which takes the same path as the fake's notFound row above.
TEST(LegacyHelperRegistryTest, ThisSystemHasNoneRegistered) {
    SystemLog::Recorder log;
    Settings settings("");
    removeLegacyTunnelHelper({}, settings);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !helperLines(log).empty(); }));
    EXPECT_EQ(
        helperLines(log),
        std::vector<std::string>{"old tunnel helper: none registered (the system says notFound), nothing to remove"});
    EXPECT_EQ(LegacyHelperRegistry::plistName, "io.sarnwick.Lumivane.tunneld.plist");
}

}  // namespace

}  // namespace legacy_helper_registry_test

/*
 * Removes a leftover service registration at most once per settings store. The entry function
 * decides on the caller's thread whether to try, records the attempt, and posts the blocking
 * registry calls to the utility pool. There the status picks between a log line and an actual
 * removal. With the registry that system() supplies, the path ends at the log line.
 */
#include "Sources/LegacyHelperRegistry.hpp"

#include <utility>

#include <asio.hpp>
#include <fmt/format.h>

#include "Platform/MainActor.hpp"
#include "Support/Settings.hpp"
#include "diagnostics/AppLog.hpp"

namespace {

/// No service manager on Linux ever held the helper.
class NoRegistry final : public LegacyHelperRegistry {
public:
    // This answer makes removeNow() return before it reaches unregister().
    Status status() override { return Status::notFound; }
    std::expected<void, UnregisterError> unregister() override { return {}; }
};

// Runs on a pool thread and reports through the log alone; nothing is returned to whoever started
// the removal.
void removeNow(LegacyHelperRegistry& registry) {
    using Status = LegacyHelperRegistry::Status;
    const Status status = registry.status();
    const std::string_view name = LegacyHelperRegistry::statusName(status);
    // A registration still waiting for approval exists as much as an enabled one, so both are
    // removed. The other three statuses, `other` included, end here.
    if (status != Status::enabled && status != Status::requiresApproval) {
        AppLog::lifecycle().info(
            fmt::format("old tunnel helper: none registered (the system says {}), nothing to remove", name));
        return;
    }
    if (const auto removed = registry.unregister(); removed) {
        AppLog::lifecycle().info(fmt::format(
            "old tunnel helper: its registration ({}) was removed — Lumivane reads an iPhone without it now", name));
    } else {
        AppLog::lifecycle().error(fmt::format(
            "old tunnel helper: the system did not let Lumivane remove its registration ({}): {}. It stays, unused; "
            "it can be removed in the system's service settings",
            name, removed.error().text));
    }
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. Without a default
// label, a compiler can warn when a new status has no case.
std::string_view LegacyHelperRegistry::statusName(Status status) {
    switch (status) {
    case Status::notRegistered: return "notRegistered";
    case Status::enabled: return "enabled";
    case Status::requiresApproval: return "requiresApproval";
    case Status::notFound: return "notFound";
    case Status::other: break;
    }
    return "unknown";
}

std::shared_ptr<LegacyHelperRegistry> LegacyHelperRegistry::system() { return std::make_shared<NoRegistry>(); }

void removeLegacyTunnelHelper(const std::map<std::string, std::string>& environment, Settings& settings,
                              std::shared_ptr<LegacyHelperRegistry> registry) {
    // Comes before the settings are touched, so a test run does not use up the one attempt.
    if (environment.contains("XCTestConfigurationFilePath")) return;
    const std::string key(LegacyHelperRegistry::triedKey);
    if (settings.boolValue(key, false)) return;
    // Marked before anything is tried, so a removal that fails or crashes is not tried again.
    settings.setBool(key, true);
    // The job owns a share of the registry, which keeps it alive after the caller has let go of
    // its own.
    asio::post(UtilityPool::shared(), [registry = std::move(registry)] { removeNow(*registry); });
}

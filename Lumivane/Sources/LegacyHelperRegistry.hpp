#pragma once
// The registration of the tunnel helper that an earlier version installed as a system service,
// looked up by its property-list name, and its one-time removal at start-up. Linux never had
// that helper: the system registry answers "notFound", so the removal only records that it was
// tried and says there is nothing to remove.
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class Settings;

class LegacyHelperRegistry {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound, other };

    /// Why the system kept the registration; `text` is its own description.
    struct UnregisterError {
        enum class Kind {
            notPermitted,  ///< the system did not allow the removal
            failed,        ///< the removal failed for another reason
        };
        Kind kind;
        std::string text;
        bool operator==(const UnregisterError&) const = default;
    };

    virtual ~LegacyHelperRegistry() = default;
    /// The service's registration status now (blocking).
    virtual Status status() = 0;
    /// Removes the registration (blocking).
    virtual std::expected<void, UnregisterError> unregister() = 0;

    /// "notRegistered", "enabled", "requiresApproval", "notFound"; "unknown" for anything else.
    static std::string_view statusName(Status status);

    /// The property-list name the earlier version registered its helper under.
    static constexpr std::string_view plistName = "io.sarnwick.Lumivane.tunneld.plist";
    /// True once the removal has been tried; never tried again after that.
    static constexpr std::string_view triedKey = "lumivane.legacyTunnelHelper.removalTried";

    /// This system's registry of `plistName`.
    static std::shared_ptr<LegacyHelperRegistry> system();
};

/// Does nothing in a test run ("XCTestConfigurationFilePath" in `environment`) or once tried.
/// Otherwise marks the removal as tried in `settings` first, then reads the status and, for a
/// registered helper, unregisters it on the utility pool, logging the outcome. Returns at once;
/// the registry's calls never touch `settings`, which belongs to the GUI thread.
void removeLegacyTunnelHelper(const std::map<std::string, std::string>& environment, Settings& settings,
                              std::shared_ptr<LegacyHelperRegistry> registry = LegacyHelperRegistry::system());

/*
 * Answers catalogue lookups from a map that the test fills with `add`, and records each request so
 * that the test can read back what was asked. Lookups by identifier and icon requests go to
 * separate records. One mutex guards the map and both records, so lookups may come from other
 * threads than the test's.
 */
#pragma once
// A catalogue of made-up apps: tests add entries and read which identifiers were asked for.
#include <map>
#include <mutex>
#include <vector>

#include "Support/AppCatalog.hpp"

class FakeAppCatalog final : public AppCatalog {
public:
    // `location` is also what `icon` searches by; an app without an `executable` is found but
    // gives no executable name.
    struct App {
        std::filesystem::path location;
        std::optional<std::string> executable;
        std::string name;
        QIcon icon;
    };

    // A second entry for the same identifier replaces the first.
    void add(const std::string& bundleId, App app) {
        std::lock_guard lock(mutex_);
        apps_[bundleId] = std::move(app);
    }

    std::optional<std::filesystem::path> locate(const std::string& bundleId) const override {
        std::lock_guard lock(mutex_);
        // Recorded before the search, so identifiers that are not found count too.
        asked_.push_back(bundleId);
        auto it = apps_.find(bundleId);
        if (it == apps_.end()) return std::nullopt;
        return it->second.location;
    }
    std::optional<std::string> executableName(const std::string& bundleId) const override {
        std::lock_guard lock(mutex_);
        asked_.push_back(bundleId);
        auto it = apps_.find(bundleId);
        if (it == apps_.end()) return std::nullopt;
        return it->second.executable;
    }
    std::optional<std::string> displayName(const std::string& bundleId) const override {
        std::lock_guard lock(mutex_);
        asked_.push_back(bundleId);
        auto it = apps_.find(bundleId);
        if (it == apps_.end()) return std::nullopt;
        return it->second.name;
    }
    QIcon icon(const std::filesystem::path& location) const override {
        std::lock_guard lock(mutex_);
        iconsAsked_.push_back(location);
        // Of several apps at one location, the first in identifier order gives its icon.
        for (const auto& [id, app] : apps_)
            if (app.location == location) return app.icon;
        return {};
    }

    /// Every bundle identifier looked up, in order.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    /// Every location whose icon was asked for, in order.
    std::vector<std::filesystem::path> iconsAsked() const {
        std::lock_guard lock(mutex_);
        return iconsAsked_;
    }

private:
    // Mutable, like the records, because the const lookups lock and record.
    mutable std::mutex mutex_;
    std::map<std::string, App> apps_;
    mutable std::vector<std::string> asked_;
    mutable std::vector<std::filesystem::path> iconsAsked_;
};

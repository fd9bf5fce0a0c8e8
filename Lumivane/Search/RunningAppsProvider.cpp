/*
 * Turns the catalogue's running processes into the list a person picks from: rawApps reads them,
 * apps filters, names and sorts them, and current runs both on the utility pool.
 */
#include "Search/RunningAppsProvider.hpp"

#include <algorithm>
#include <set>

#include <QCollator>

#include "Platform/MainActor.hpp"
#include "Support/DesktopAppCatalog.hpp"

namespace RunningAppsProvider {

std::vector<RunningApp> apps(const std::vector<RawApp>& raw) {
    std::set<std::string> seen;
    std::vector<RunningApp> out;
    for (const auto& app : raw) {
        if (!app.bundleId || !app.isRegular || app.bundleId->empty()) continue;
        // Only entries that passed the test above are remembered, so a skipped helper does not
        // shadow a later regular app with the same identifier.
        if (!seen.insert(*app.bundleId).second) continue;
        out.push_back({*app.bundleId, app.name.empty() ? *app.bundleId : app.name, app.processName, std::nullopt});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(out.begin(), out.end(), [&](const RunningApp& a, const RunningApp& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return out;
}

std::vector<RawApp> rawApps(const DesktopAppCatalog& catalog) {
    std::vector<RawApp> raw;
    for (auto& app : catalog.running()) {
        // An app with a desktop entry that is shown is what a desktop lists as an app.
        raw.push_back({app.id, app.name.empty() ? app.id : app.name, app.processName, true});
    }
    return raw;
}

asio::awaitable<std::vector<RunningApp>> current(const DesktopAppCatalog& catalog) {
    // Holds the catalogue by reference and reads it on a pool thread, not the caller's.
    auto work = [&catalog] { return apps(rawApps(catalog)); };
    co_return co_await UtilityPool::offload(std::move(work));
}

}  // namespace RunningAppsProvider

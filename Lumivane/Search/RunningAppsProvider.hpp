#pragma once
// The apps the watched-app picker offers as running now. On this computer they come from the
// desktop catalogue (this user's processes running an app's executable); a window of another
// computer makes its own list from that computer's relay catalogue, with icons, and keeps its
// order.
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

class DesktopAppCatalog;

struct RunningApp {
    std::string bundleId;  // never empty in lists made here
    std::string name;
    /// The file name of the app's executable; none when it reports none.
    std::optional<std::string> processName;
    /// PNG bytes of the app's icon, from a remote catalogue; none for this computer's apps.
    std::optional<std::string> iconPNG;

    bool operator==(const RunningApp&) const = default;
};

namespace RunningAppsProvider {

/// What is read of one running application.
struct RawApp {
    std::optional<std::string> bundleId;
    /// The display name, else the bundle identifier, else empty.
    std::string name;
    std::optional<std::string> processName;
    /// An ordinary app a person started; helpers and background services are not.
    bool isRegular = true;

    bool operator==(const RawApp&) const = default;
};

/// One entry per bundle identifier (the first listed wins), regular apps with an identifier
/// only, sorted by name ignoring case in the user's collation; equal names keep their order.
std::vector<RunningApp> apps(const std::vector<RawApp>& raw);

/// The catalogue's running apps as raw apps, in process order.
std::vector<RawApp> rawApps(const DesktopAppCatalog& catalog);

/// This computer's running apps, read on the utility pool. `catalog` must outlive the wait.
asio::awaitable<std::vector<RunningApp>> current(const DesktopAppCatalog& catalog);

}  // namespace RunningAppsProvider

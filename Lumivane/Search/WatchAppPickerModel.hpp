#pragma once
// The watched-app picker's data and picking: the typed text, the running apps (fetched each
// time the popover opens), where the recent apps are installed, and the picks that make one app
// the window's app filter. A window of this computer looks typed identifiers up in its
// catalogue and saves its picks; a window of another computer's log takes them as typed and
// saves nothing. Widget-free; the window applies its query through `onApply`.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QIcon>
#include <QObject>
#include <asio/awaitable.hpp>

#include "Search/BundleFilter.hpp"
#include "Search/RunningAppsProvider.hpp"

class AppCatalog;
class DesktopAppCatalog;
class FilterStore;
class IconCache;

class WatchAppPickerModel : public QObject {
    Q_OBJECT
public:
    using Resolve = std::function<asio::awaitable<std::optional<BundleFilter>>(std::string)>;
    using Provider = std::function<asio::awaitable<std::vector<RunningApp>>()>;

    /// `catalog` locates apps installed on this computer (both kinds of window ask it).
    WatchAppPickerModel(FilterStore& filterStore, Resolve resolve, Provider runningAppsProvider,
                        const AppCatalog& catalog, bool persistsPicks, QObject* parent = nullptr);

    /// A typed identifier looked up in `catalog` on the utility pool.
    static Resolve localResolve(const AppCatalog& catalog);
    /// A typed identifier taken as it is, trimmed; none when nothing is left.
    static Resolve remoteResolve();
    /// This computer's running apps.
    static Provider localProvider(const DesktopAppCatalog& catalog);

    const std::string& query() const { return query_; }
    const std::vector<RunningApp>& runningApps() const { return runningApps_; }
    const std::map<std::string, std::filesystem::path>& installedApps() const { return installedApps_; }
    bool presented() const { return presented_; }
    bool persistsPicks() const { return persistsPicks_; }
    int64_t pickGen() const { return pickGen_; }
    FilterStore& filterStore() const { return filterStore_; }
    const AppCatalog& catalog() const { return catalog_; }

    void setQuery(std::string query);
    void setRunningApps(std::vector<RunningApp> apps);
    /// The popover's flag; turning it on fetches the running apps.
    void setPresented(bool presented);
    void setOnApply(std::function<void()> onApply) { onApply_ = std::move(onApply); }

    /// A running app's name, else the installed app's name, else the identifier.
    std::string displayName(const std::string& bundleId) const;
    /// The apps whose installed location is tracked: the saved recent list (when picks are
    /// saved) and the current pick.
    std::vector<std::string> recentBundleIds() const;
    void refreshInstalledApps();
    /// The query, trimmed, has a dot and no space.
    bool queryLooksLikeBundleId() const;
    /// The query trimmed of spaces and tabs (the typed-identifier row's text).
    std::string trimmedQuery() const;
    /// The "Recently watched" rows: the recent list without the current pick, matched on the
    /// identifier.
    std::vector<std::string> recentMatches() const;
    /// The "Running apps" rows: no recent app other than the current pick, matched on the
    /// identifier or the name.
    std::vector<RunningApp> runningMatches() const;
    /// The icon for an identifier; none shows the "app.dashed" symbol.
    std::optional<QIcon> icon(const std::string& bundleId, IconCache& icons) const;

    /// Resolves `text` and, unless a later pick has started meanwhile, makes it the filter and
    /// empties the query.
    asio::awaitable<void> pick(std::string text);
    void applyPick(const BundleFilter& filter);

    /// Picks the typed text, then applies and closes (whether or not it resolved).
    void submit();
    void pickRecent(const std::string& bundleId);
    void pickRunning(const RunningApp& app);
    void pickAll();

Q_SIGNALS:
    void queryChanged();
    void runningAppsChanged();
    void installedAppsChanged();
    void presentedChanged(bool presented);
    /// A task started by the model (a pick, a fetch) has ended; for tests and views.
    void taskFinished();

private:
    void pickThenClose(std::string text);
    /// The trimmed text and the new pick generation; none (and no new generation) for blank text.
    std::optional<std::pair<std::string, int64_t>> beginPick(const std::string& text);
    asio::awaitable<void> finishPick(std::string text, int64_t gen);
    void applyAndClose();

    FilterStore& filterStore_;
    Resolve resolve_;
    Provider runningAppsProvider_;
    const AppCatalog& catalog_;
    const bool persistsPicks_;

    std::string query_;
    std::vector<RunningApp> runningApps_;
    std::map<std::string, std::filesystem::path> installedApps_;
    bool presented_ = false;
    int64_t pickGen_ = 0;
    int64_t fetchGen_ = 0;
    std::function<void()> onApply_;
};

/*
 * Keeps the picker's state and turns picks into the window's filter. Typed and recent picks are
 * resolved asynchronously; a running app or "All Apps" needs no lookup and is applied at once. Two
 * counters, one for picks and one for fetches, decide whether a late answer still counts. The
 * filter store and the catalogue are held by reference and must outlive the model.
 */
#include "Search/WatchAppPickerModel.hpp"

#include <algorithm>

#include <QPointer>
#include <QString>

#include "Platform/MainActor.hpp"
#include "Search/FilterStore.hpp"
#include "Search/IconCache.hpp"
#include "Support/AppCatalog.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Observed.hpp"
#include "Support/QtText.hpp"
#include "Support/Settings.hpp"

namespace {

// Compares as QString, so case is ignored for non-ASCII letters too.
bool containsIgnoringCase(const std::string& haystack, const QString& needle) {
    return qtext(haystack).contains(needle, Qt::CaseInsensitive);
}

// Strips spaces and tabs only; a line break stays, unlike with QString::trimmed(), which the
// matching below uses.
std::string trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

WatchAppPickerModel::WatchAppPickerModel(FilterStore& filterStore, Resolve resolve, Provider runningAppsProvider,
                                         const AppCatalog& catalog, bool persistsPicks, QObject* parent)
    : QObject(parent),
      filterStore_(filterStore),
      resolve_(std::move(resolve)),
      runningAppsProvider_(std::move(runningAppsProvider)),
      catalog_(catalog),
      persistsPicks_(persistsPicks) {
    // Where the recent apps are installed follows the recent list and the pick.
    connect(&filterStore_, &FilterStore::recentlyWatchedChanged, this, [this] { refreshInstalledApps(); });
    connect(&filterStore_, &FilterStore::filterChanged, this, [this] { refreshInstalledApps(); });
    // The store may already hold a recent list and a pick, for which no signal will come.
    refreshInstalledApps();
}

WatchAppPickerModel::Resolve WatchAppPickerModel::localResolve(const AppCatalog& catalog) {
    return [&catalog](std::string text) -> asio::awaitable<std::optional<BundleFilter>> {
        // The lookup runs on a pool thread, so the catalogue must allow being read from there and
        // must outlive the lookup. The text is moved into the work and owned by it.
        auto work = [&catalog, text = std::move(text)] { return BundleFilter::resolve(text, catalog); };
        co_return co_await UtilityPool::offload(std::move(work));
    };
}

WatchAppPickerModel::Resolve WatchAppPickerModel::remoteResolve() {
    return
        [](std::string text) -> asio::awaitable<std::optional<BundleFilter>> { co_return BundleFilter::trimmed(text); };
}

WatchAppPickerModel::Provider WatchAppPickerModel::localProvider(const DesktopAppCatalog& catalog) {
    return [&catalog]() -> asio::awaitable<std::vector<RunningApp>> {
        auto listing = RunningAppsProvider::current(catalog);
        co_return co_await std::move(listing);
    };
}

void WatchAppPickerModel::setQuery(std::string query) {
    // An unchanged value emits nothing, so writing the same text back causes no redraw.
    if (Observed::assign(query_, std::move(query))) Q_EMIT queryChanged();
}

void WatchAppPickerModel::setRunningApps(std::vector<RunningApp> apps) {
    if (Observed::assign(runningApps_, std::move(apps))) Q_EMIT runningAppsChanged();
}

// Closing raises the generation as well as opening. Open, close, open gives 1, 2, 3: an answer to
// the first fetch carries 1, does not match 3 and is dropped. Until a new answer arrives, the list
// from the previous opening stays.
void WatchAppPickerModel::setPresented(bool presented) {
    if (!Observed::assign(presented_, presented)) return;
    // Each opening fetches the running apps once; a fetch still running when the flag changes
    // again is dropped.
    const int64_t gen = ++fetchGen_;
    if (presented_ && runningAppsProvider_) {
        GuiActor::deliver(this, runningAppsProvider_(),
                          [gen](WatchAppPickerModel* model, std::vector<RunningApp> apps) {
                              if (model->fetchGen_ == gen) model->setRunningApps(std::move(apps));
                              // Sent for a dropped answer too, since the task has ended either
                              // way.
                              Q_EMIT model->taskFinished();
                          });
    }
    Q_EMIT presentedChanged(presented_);
}

std::string WatchAppPickerModel::displayName(const std::string& bundleId) const {
    for (const auto& app : runningApps_)
        if (app.bundleId == bundleId) return app.name;
    if (auto it = installedApps_.find(bundleId); it != installedApps_.end()) {
        // On Linux the installed app's name is its desktop entry's, not its file's.
        if (auto name = catalog_.displayName(bundleId); name && !name->empty()) return *name;
        // Last resort when the catalogue has no name: the file name without its last extension, so
        // "org.gnome.Maps.desktop" becomes "org.gnome.Maps".
        return it->second.stem().string();
    }
    return bundleId;
}

std::vector<std::string> WatchAppPickerModel::recentBundleIds() const {
    std::vector<std::string> ids;
    // The current pick is appended only when missing: a list of A, B with pick C gives A, B, C,
    // and with pick B stays A, B. A window that saves no picks has its current pick alone.
    if (persistsPicks_) ids = filterStore_.recentlyWatched();
    if (const auto& filter = filterStore_.filter();
        filter && std::find(ids.begin(), ids.end(), filter->bundleId) == ids.end())
        ids.push_back(filter->bundleId);
    return ids;
}

// Builds the map anew instead of adding to it, so apps that were removed or have left the recent
// list drop out.
void WatchAppPickerModel::refreshInstalledApps() {
    std::map<std::string, std::filesystem::path> found;
    for (const auto& id : recentBundleIds()) {
        if (auto location = catalog_.locate(id)) found[id] = *location;
    }
    if (Observed::assign(installedApps_, std::move(found))) Q_EMIT installedAppsChanged();
}

std::string WatchAppPickerModel::trimmedQuery() const { return trimBlanks(query_); }

// "org.gnome.Maps" passes; "maps" has no dot and "maps 1.2" has a space inside.
bool WatchAppPickerModel::queryLooksLikeBundleId() const {
    const QString q = qtext(query_).trimmed();
    return q.contains('.') && !q.contains(' ');
}

std::vector<std::string> WatchAppPickerModel::recentMatches() const {
    if (!persistsPicks_) return {};
    const QString q = qtext(query_).trimmed();
    const auto& filter = filterStore_.filter();
    std::vector<std::string> out;
    for (const auto& id : filterStore_.recentlyWatched()) {
        // The current pick is skipped here but kept in runningMatches(), so a running pick is
        // listed once.
        if (filter && filter->bundleId == id) continue;
        if (!q.isEmpty() && !containsIgnoringCase(id, q)) continue;
        out.push_back(id);
    }
    return out;
}

std::vector<RunningApp> WatchAppPickerModel::runningMatches() const {
    const auto& filter = filterStore_.filter();
    const auto& recent = filterStore_.recentlyWatched();
    const QString q = qtext(query_).trimmed();
    std::vector<RunningApp> out;
    for (const auto& app : runningApps_) {
        // With A and B recent, B picked, and A, B and C running, A is excluded and B and C remain.
        const bool excluded = std::find(recent.begin(), recent.end(), app.bundleId) != recent.end() &&
                              !(filter && filter->bundleId == app.bundleId);
        if (excluded) continue;
        if (!q.isEmpty() && !containsIgnoringCase(app.bundleId, q) && !containsIgnoringCase(app.name, q)) continue;
        out.push_back(app);
    }
    return out;
}

// A running app with its own image comes first. Otherwise an app in the recent list gets the icon
// of its installed location, or none if that is unknown, and any other identifier is looked up by
// itself.
std::optional<QIcon> WatchAppPickerModel::icon(const std::string& bundleId, IconCache& icons) const {
    std::optional<QIcon> found;
    const auto running = std::find_if(runningApps_.begin(), runningApps_.end(),
                                      [&](const RunningApp& app) { return app.bundleId == bundleId && app.iconPNG; });
    if (running != runningApps_.end()) {
        found = icons.icon(bundleId, running->iconPNG);
    } else {
        const auto recent = recentBundleIds();
        if (std::find(recent.begin(), recent.end(), bundleId) != recent.end()) {
            if (auto it = installedApps_.find(bundleId); it != installedApps_.end()) found = icons.icon(it->second);
        } else {
            found = icons.icon(bundleId, std::nullopt);
        }
    }
    // A null QIcon would draw as nothing; turned into no value, it makes the caller use its
    // fallback symbol.
    if (found && found->isNull()) found.reset();
    return found;
}

std::optional<std::pair<std::string, int64_t>> WatchAppPickerModel::beginPick(const std::string& text) {
    std::string t = qtext(text).trimmed().toStdString();
    if (t.empty()) return std::nullopt;
    return std::pair{std::move(t), ++pickGen_};
}

// The text is taken by value because the coroutine outlives the caller's string. When nothing is
// resolved, both the filter and the query stay as they were.
asio::awaitable<void> WatchAppPickerModel::finishPick(std::string text, int64_t gen) {
    QPointer<WatchAppPickerModel> self(this);
    auto resolving = resolve_(std::move(text));
    const std::optional<BundleFilter> result = co_await std::move(resolving);
    // The model may have been deleted during the wait, so this check must come before any member
    // is read.
    if (!self) co_return;
    // A later pick has started meanwhile: it wins, whatever order the answers come in.
    if (!result || pickGen_ != gen) co_return;
    applyPick(*result);
    setQuery({});
}

// The generation is taken when the coroutine first runs, not at the call, and neither onApply_ nor
// closing follows.
asio::awaitable<void> WatchAppPickerModel::pick(std::string text) {
    auto begun = beginPick(text);
    if (!begun) co_return;
    auto finishing = finishPick(std::move(begun->first), begun->second);
    co_await std::move(finishing);
}

// The installed locations follow through the store's signals, so nothing here refreshes them.
void WatchAppPickerModel::applyPick(const BundleFilter& filter) {
    filterStore_.setFilter(filter);
    if (persistsPicks_) {
        filterStore_.settings().setText(FilterStore::bundleIdKey, filter.bundleId);
        filterStore_.recordRecentlyWatched(filter.bundleId);
    }
}

// Call this after the filter is set: onApply_ has to see the new one.
void WatchAppPickerModel::applyAndClose() {
    if (onApply_) onApply_();
    setPresented(false);
}

void WatchAppPickerModel::pickThenClose(std::string text) {
    // The pick's generation is taken now, in the order of the user's actions, not when the
    // task first runs.
    auto begun = beginPick(text);
    // The lambda captures nothing on purpose. The coroutine outlives this function and with it the
    // closure, so captures would dangle, while parameters are kept in the coroutine's own frame.
    auto task = [](QPointer<WatchAppPickerModel> model,
                   std::optional<std::pair<std::string, int64_t>> begun) -> asio::awaitable<void> {
        if (!model) co_return;
        if (begun) {
            auto finishing = model->finishPick(std::move(begun->first), begun->second);
            co_await std::move(finishing);
            if (!model) co_return;
        }
        // An overtaken pick gets here too: it leaves the filter alone but still applies and
        // closes.
        model->applyAndClose();
        Q_EMIT model->taskFinished();
    };
    GuiActor::spawn(task(QPointer<WatchAppPickerModel>(this), std::move(begun)));
}

void WatchAppPickerModel::submit() {
    // Blank text does nothing at all, so the popover stays open.
    std::string t = trimBlanks(query_);
    if (t.empty()) return;
    pickThenClose(std::move(t));
}

void WatchAppPickerModel::pickRecent(const std::string& bundleId) { pickThenClose(bundleId); }

// Raising the generation makes a pending typed pick lose: if it holds 4, this makes 5 and its
// answer is ignored. The filter is built from copies and app is not read afterwards, because
// setting the filter redraws the list whose row owns app.
void WatchAppPickerModel::pickRunning(const RunningApp& app) {
    ++pickGen_;
    applyPick(BundleFilter{app.bundleId, app.processName});
    setQuery({});
    applyAndClose();
}

// The generation is raised so that a pick still resolving cannot bring a filter back. The recent
// list is kept; only the saved pick is removed.
void WatchAppPickerModel::pickAll() {
    ++pickGen_;
    filterStore_.setFilter(std::nullopt);
    if (persistsPicks_) filterStore_.settings().remove(FilterStore::bundleIdKey);
    setQuery({});
    applyAndClose();
}

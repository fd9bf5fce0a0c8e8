#pragma once
// One window's search and scope state (search text, match case, the app filter, the process
// scope of an opened file and the current source's descriptor) and the LogQuery built from it.
// The app filter, the recent apps and the match-case switch live in the settings, so a new
// window starts with them.
//
// There is no "own logs only" switch on Linux: a journal row names the process, its unit and its
// syslog identifier, and all three are the same for the entries a process's libraries write as
// for its own, so an app filter is the whole of the app's process.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "Search/BundleFilter.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/LogQuery.hpp"

class AppCatalog;
class Settings;

class FilterStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view matchCaseKey = "lumivane.filter.matchCase";
    static constexpr std::string_view bundleIdKey = "lumivane.filter.bundleId";
    static constexpr std::string_view recentlyWatchedKey = "lumivane.filter.recentlyWatched";
    static constexpr size_t recentLimit = 5;

    /// How a typed or picked bundle identifier becomes the app filter, and whether picks are
    /// saved as the default and the recent list. A window of this computer looks apps up here
    /// and saves; a window of another computer's log only trims and saves nothing, since the
    /// app lives there and this computer's defaults are not its own.
    struct PickPolicy {
        std::function<std::optional<BundleFilter>(std::string_view)> resolve;
        bool persists = true;

        static PickPolicy local(const AppCatalog& catalog);
        static PickPolicy remote();
    };

    /// Reads the three keys; the saved app filter is resolved through `policy`.
    FilterStore(Settings& settings, PickPolicy policy, QObject* parent = nullptr);

    const std::optional<BundleFilter>& filter() const { return filter_; }
    const std::vector<std::string>& recentlyWatched() const { return recentlyWatched_; }
    const std::string& searchText() const { return searchText_; }
    const SourceDescriptor& descriptor() const { return descriptor_; }
    const std::optional<std::string>& processScope() const { return processScope_; }
    bool matchCase() const { return matchCase_; }
    Settings& settings() const { return settings_; }
    const PickPolicy& pickPolicy() const { return policy_; }

    void setFilter(std::optional<BundleFilter> filter);
    void setRecentlyWatched(std::vector<std::string> list);
    void setSearchText(std::string text);
    /// Observers hear of a new descriptor only when its id differs.
    void setDescriptor(const SourceDescriptor& descriptor);
    /// Writes its key on every call, also when the value stays.
    void setMatchCase(bool on);
    void setPickPolicy(PickPolicy policy) { policy_ = std::move(policy); }

    /// Resolves `bundleId` into the app filter; with a persisting policy it becomes the saved
    /// default and the newest recent app. Blank text clears the filter (and the saved key when
    /// persisting) and leaves the recent list alone.
    void selectBundleId(std::string_view bundleId);
    /// No app filter; with a persisting policy the saved key goes too.
    void clearBundleFilter();
    /// `bundleId` first, then the earlier entries without it, at most five; saved.
    void recordRecentlyWatched(const std::string& bundleId);
    /// The saved app filter again (resolved through the policy), or none.
    void restoreBundleFilter();
    /// Empty text counts as none.
    void setProcessScope(std::optional<std::string> scope);

    /// The window's query; none when it would match every row.
    std::optional<LogQuery> query() const;

    /// The app's process when the app is known here, else its subsystem and those below it.
    static QueryNode bundleScopeNode(const std::optional<std::string>& processName, const std::string& bundleId);

Q_SIGNALS:
    void filterChanged();
    void recentlyWatchedChanged();
    void searchTextChanged();
    void descriptorChanged();
    void processScopeChanged();
    void matchCaseChanged(bool on);

private:
    std::optional<BundleFilter> savedFilter() const;

    Settings& settings_;
    PickPolicy policy_;
    std::optional<BundleFilter> filter_;
    std::vector<std::string> recentlyWatched_;
    std::string searchText_;
    SourceDescriptor descriptor_ = SourceDescriptor::console();
    std::optional<std::string> processScope_;
    bool matchCase_ = false;
};

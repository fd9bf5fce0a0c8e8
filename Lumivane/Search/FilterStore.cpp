/*
 * Holds a window's search and scope state and turns it into one query. Setters store the new value
 * before they signal, so a slot that reads the store back sees the new state. The pick policy
 * decides how an identifier becomes the app filter and whether a pick reaches the settings.
 * query() parses the search text afresh on each call and joins it with the scopes that apply to
 * the current source.
 */
#include "Search/FilterStore.hpp"

#include "Support/AppCatalog.hpp"
#include "Support/Observed.hpp"
#include "Support/Settings.hpp"
#include "store/QueryParser.hpp"

namespace {

// The console's process and subsystem columns, which the app filter narrows.
constexpr StoreColumn processColumn = StoreColumn::slot(0);
constexpr StoreColumn subsystemColumn = StoreColumn::slot(1);

}  // namespace

// The policy keeps a reference to the catalogue, which must outlive each store or copy that holds
// the policy.
FilterStore::PickPolicy FilterStore::PickPolicy::local(const AppCatalog& catalog) {
    return {[&catalog](std::string_view id) { return BundleFilter::resolve(id, catalog); }, true};
}

FilterStore::PickPolicy FilterStore::PickPolicy::remote() {
    return {[](std::string_view id) { return BundleFilter::trimmed(id); }, false};
}

FilterStore::FilterStore(Settings& settings, PickPolicy policy, QObject* parent)
    : QObject(parent), settings_(settings), policy_(std::move(policy)) {
    matchCase_ = settings_.boolValue(matchCaseKey, false);
    recentlyWatched_ = settings_.list(recentlyWatchedKey);
    // Needs policy_ and settings_ in place. The members are set directly, without signals.
    filter_ = savedFilter();
}

// Reads the key whatever the policy's `persists` says; a policy without a resolver falls back to
// trimming.
std::optional<BundleFilter> FilterStore::savedFilter() const {
    if (!settings_.contains(bundleIdKey)) return std::nullopt;
    const std::string saved = settings_.text(bundleIdKey, "");
    return policy_.resolve ? policy_.resolve(saved) : BundleFilter::trimmed(saved);
}

void FilterStore::setFilter(std::optional<BundleFilter> filter) {
    if (Observed::assign(filter_, std::move(filter))) Q_EMIT filterChanged();
}

void FilterStore::setRecentlyWatched(std::vector<std::string> list) {
    if (Observed::assign(recentlyWatched_, std::move(list))) Q_EMIT recentlyWatchedChanged();
}

void FilterStore::setSearchText(std::string text) {
    if (Observed::assign(searchText_, std::move(text))) Q_EMIT searchTextChanged();
}

void FilterStore::setDescriptor(const SourceDescriptor& descriptor) {
    const bool changed = descriptor.id != descriptor_.id;
    descriptor_ = descriptor;
    if (changed) Q_EMIT descriptorChanged();
}

void FilterStore::setMatchCase(bool on) {
    settings_.setBool(matchCaseKey, on);
    if (Observed::assign(matchCase_, on)) Q_EMIT matchCaseChanged(on);
}

void FilterStore::selectBundleId(std::string_view bundleId) {
    auto filter = policy_.resolve ? policy_.resolve(bundleId) : BundleFilter::trimmed(bundleId);
    if (!filter) {
        clearBundleFilter();
        return;
    }
    // Copied before the filter is moved away, since the settings and the recent list still need
    // it.
    const std::string id = filter->bundleId;
    setFilter(std::move(filter));
    if (policy_.persists) {
        settings_.setText(bundleIdKey, id);
        recordRecentlyWatched(id);
    }
}

void FilterStore::clearBundleFilter() {
    setFilter(std::nullopt);
    if (policy_.persists) settings_.remove(bundleIdKey);
}

// With a, b, c, d, e kept, recording f gives f, a, b, c, d, and recording c gives c, a, b, d, e.
void FilterStore::recordRecentlyWatched(const std::string& bundleId) {
    std::vector<std::string> list{bundleId};
    for (const auto& entry : recentlyWatched_) {
        if (list.size() == recentLimit) break;
        if (entry != bundleId) list.push_back(entry);
    }
    settings_.setList(recentlyWatchedKey, list);
    setRecentlyWatched(std::move(list));
}

void FilterStore::restoreBundleFilter() { setFilter(savedFilter()); }

void FilterStore::setProcessScope(std::optional<std::string> scope) {
    // Done before the comparison, so going from none to empty text is no change and sends no
    // signal.
    if (scope && scope->empty()) scope.reset();
    if (Observed::assign(processScope_, std::move(scope))) Q_EMIT processScopeChanged();
}

QueryNode FilterStore::bundleScopeNode(const std::optional<std::string>& processName, const std::string& bundleId) {
    if (processName) return QueryNode::field({processColumn, FieldOp::equals, Bind::text(*processName)});
    // The dot keeps the prefix to whole name parts: for "org.demo" it takes in "org.demo.net" but
    // not "org.demos".
    return QueryNode::or_({
        QueryNode::field({subsystemColumn, FieldOp::equals, Bind::text(bundleId)}),
        QueryNode::field({subsystemColumn, FieldOp::prefix, Bind::text(bundleId + ".")}),
    });
}

std::optional<LogQuery> FilterStore::query() const {
    LogQuery parsed = QueryParser::parse(searchText_, descriptor_, matchCase_);
    std::vector<QueryNode> scopes;
    // The app filter names the console's own columns, so it is left out for other sources, while
    // filter_ itself is kept.
    if (descriptor_.id == SourceDescriptor::console().id && filter_)
        scopes.push_back(bundleScopeNode(filter_->processName, filter_->bundleId));
    if (processScope_ && !processScope_->empty())
        scopes.push_back(QueryNode::field({descriptor_.appColumn(), FieldOp::equals, Bind::text(*processScope_)}));
    if (scopes.empty()) {
        if (parsed.isEmpty()) return std::nullopt;
        return parsed;
    }
    // A single scope stands bare. With an app filter, a process scope and search text the result
    // is and(and(filter, scope), text).
    QueryNode scope = scopes.size() == 1 ? std::move(scopes.front()) : QueryNode::and_(std::move(scopes));
    if (parsed.isEmpty()) return LogQuery{std::move(scope)};
    return LogQuery{QueryNode::and_({std::move(scope), std::move(parsed.root)})};
}

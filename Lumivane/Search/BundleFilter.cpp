/*
 * Builds an app filter from an identifier: trimmed strips the text and rejects it when nothing is
 * left, and resolve adds the executable name from the catalogue.
 */
#include "Search/BundleFilter.hpp"

#include <QString>

#include "Support/AppCatalog.hpp"

std::optional<BundleFilter> BundleFilter::trimmed(std::string_view bundleId) {
    // QString's trimming knows every Unicode space and line break, not only ASCII ones.
    const QString text = QString::fromUtf8(bundleId.data(), static_cast<qsizetype>(bundleId.size())).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return BundleFilter{text.toStdString(), std::nullopt};
}

std::optional<BundleFilter> BundleFilter::resolve(std::string_view bundleId, const AppCatalog& catalog) {
    auto filter = trimmed(bundleId);
    if (!filter) return std::nullopt;
    filter->processName = catalog.executableName(filter->bundleId);
    // An empty name counts as none, so a processName set here is never empty.
    if (filter->processName && filter->processName->empty()) filter->processName.reset();
    return filter;
}

/*
 * Keeps the product configuration and signals when setConfig really changes it.
 */
#include "Shell/ProductStore.hpp"

#include "Shell/BundleInfo.hpp"
#include "Support/Observed.hpp"

ProductStore::ProductStore(ProductConfig config, QObject* parent) : QObject(parent), config_(std::move(config)) {}

ProductStore& ProductStore::shared() {
    // Never deleted, so the store stays usable while other objects are torn down at exit.
    static auto* const store = [] {
        const auto& bundle = BundleInfo::main();
        return new ProductStore(ProductConfig::forMode(ProductConfig::resolveMode(bundle), bundle));
    }();
    return *store;
}

void ProductStore::setConfig(ProductConfig config) {
    if (Observed::assign(config_, std::move(config))) Q_EMIT configChanged();
}

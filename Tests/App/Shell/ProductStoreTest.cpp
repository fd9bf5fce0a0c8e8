/*
 * Checks that the product store signals a change only when the new configuration differs from the
 * one it holds, and that the shared store is a single object set up from this build's own bundle.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Shell/BundleInfo.hpp"
#include "Shell/ProductStore.hpp"

namespace product_store_test {

BundleInfo bundleWithIdentities() {
    BundleInfo bundle;
    bundle.standardStatistics = {"5c0ad6a4-58a3-4bd2-9d7e-0c52e7f0a001", "standard-key"};
    return bundle;
}

TEST(ProductStoreTest, TheStoreNotifiesOnlyWhenTheConfigurationChanges) {
    const auto bundle = bundleWithIdentities();
    ProductStore store(ProductConfig::forMode(ProductMode::standard, bundle));
    QSignalSpy changes(&store, &ProductStore::configChanged);
    // An equal configuration built anew, not the same object, so the store has to compare by value
    // to stay silent.
    store.setConfig(ProductConfig::forMode(ProductMode::standard, bundle));
    EXPECT_EQ(changes.count(), 0);

    // Only the cards differ here, four becoming three, while the mode stays the same. Comparing
    // modes alone would miss this change.
    auto oneCardLess = store.config();
    oneCardLess.homeCards.pop_back();
    store.setConfig(oneCardLess);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(store.config().homeCards.size(), 3u);

    store.setConfig(ProductConfig::forMode(ProductMode::automotive, bundle));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(store.config().mode, ProductMode::automotive);
}

TEST(ProductStoreTest, TheSharedStoreFollowsThisBuildsMode) {
    const auto& bundle = BundleInfo::main();
    // Compares addresses: two calls must return the same object, not two equal ones.
    EXPECT_EQ(&ProductStore::shared(), &ProductStore::shared());
    EXPECT_EQ(ProductStore::shared().config(), ProductConfig::forMode(ProductConfig::resolveMode(bundle), bundle));
}

}  // namespace product_store_test

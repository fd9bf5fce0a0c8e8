/*
 * Checks how a build's properties choose between the standard and the automotive product, and what
 * each choice brings with it. A helper makes a bundle with a given mode value and two different
 * statistics identities. One test runs mode values through resolveMode, and the other passes each
 * mode to forMode and compares the resulting configuration field by field. The texts and the order
 * of the cards are compared exactly, so changing either in the product means changing it here too.
 */
#include <gtest/gtest.h>

#include "Shell/BundleInfo.hpp"
#include "Shell/ProductConfig.hpp"

namespace product_config_test {

// Takes any JSON value, since a property need not be a string. Both identities are filled in
// whatever the mode, so a configuration that picks the wrong one is caught by its id and key.
BundleInfo bundleWithMode(const nlohmann::json& value) {
    BundleInfo bundle;
    // A null stands for a missing key: the property is then not set at all, which differs from
    // setting it to an empty string.
    if (!value.is_null()) bundle.properties[BundleInfo::productModeKey] = value;
    bundle.standardStatistics = {"5c0ad6a4-58a3-4bd2-9d7e-0c52e7f0a001", "standard-key"};
    bundle.automotiveStatistics = {"5c0ad6a4-58a3-4bd2-9d7e-0c52e7f0a002", "automotive-key"};
    return bundle;
}

// Anything but the exact word falls back to the standard product, and a value of the wrong type
// does so without an error.
TEST(ProductConfigTest, OnlyTheWordAutomotiveInAnyCaseSelectsTheAutomotiveProduct) {
    // Case is ignored but nothing is trimmed: "AUTOMOTIVE" matches, " automotive" with its leading
    // space does not. Nor is a prefix enough, as "automotive edition" shows, or an array holding
    // the right word.
    const std::pair<nlohmann::json, ProductMode> cases[] = {
        {nullptr, ProductMode::standard},  // key missing
        {"automotive", ProductMode::automotive},
        {"AUTOMOTIVE", ProductMode::automotive},
        {"AutoMotive", ProductMode::automotive},
        {"standard", ProductMode::standard},
        {"", ProductMode::standard},
        {" automotive", ProductMode::standard},
        {"automotive edition", ProductMode::standard},
        {1, ProductMode::standard},
        {true, ProductMode::standard},
        {nlohmann::json::array({"automotive"}), ProductMode::standard},
    };
    // The value is dumped as JSON in the failure message, so that 1, true and "" can be told
    // apart.
    for (const auto& [value, mode] : cases)
        EXPECT_EQ(ProductConfig::resolveMode(bundleWithMode(value)), mode) << value.dump();
}

TEST(ProductConfigTest, EachModeHasItsNamesCardsSourceBarFileKindsAndStatisticsIdentity) {
    // The bundle has no mode of its own, and forMode is given the mode outright. The automotive
    // half below uses this same bundle, so the mode argument alone decides the result.
    const auto bundle = bundleWithMode(nullptr);
    const auto standard = ProductConfig::forMode(ProductMode::standard, bundle);
    EXPECT_EQ(standard.mode, ProductMode::standard);
    EXPECT_EQ(standard.productName, "Lumivane");
    EXPECT_EQ(standard.tagline, "The system log firehose — captured, searchable, nothing dropped.");
    EXPECT_EQ(standard.sourceBar, SourceBarKind::appleDevices);
    EXPECT_FALSE(standard.opensDLTFiles);
    EXPECT_EQ(standard.tallyhawkAppId, "5c0ad6a4-58a3-4bd2-9d7e-0c52e7f0a001");
    EXPECT_EQ(standard.tallyhawkIngestionKey, "standard-key");
    const std::vector<HomeCard> standardCards{
        {HomeAction::liveCapture, "antenna.radiowaves.left.and.right", "Start Live Capture",
         "Capture this computer's journal in real time"},
        {HomeAction::connectRemoteMac, "desktopcomputer.and.macbook", "Connect to Another Computer…",
         "Stream a remote computer's journal over the network"},
        {HomeAction::openFile, "doc.text.magnifyingglass", "Open File…",
         "A journal folder, an export of this app, a .dlt capture or an Android logcat dump"},
        {HomeAction::aiTools, "sparkles", "Connect your AI tools", "Let Claude, Cursor & others read your logs"},
    };
    // Vector equality covers the number of cards, their order and each compared field, so an added
    // card fails here as well.
    EXPECT_EQ(standard.homeCards, standardCards);

    const auto automotive = ProductConfig::forMode(ProductMode::automotive, bundle);
    EXPECT_EQ(automotive.productName, "Lumivane for Automotive");
    EXPECT_EQ(automotive.tagline, "Automotive DLT — captured live from the ECU, searchable, nothing dropped.");
    EXPECT_EQ(automotive.sourceBar, SourceBarKind::dltServers);
    EXPECT_TRUE(automotive.opensDLTFiles);
    EXPECT_EQ(automotive.tallyhawkAppId, "5c0ad6a4-58a3-4bd2-9d7e-0c52e7f0a002");
    EXPECT_EQ(automotive.tallyhawkIngestionKey, "automotive-key");
    const std::vector<HomeCard> automotiveCards{
        {HomeAction::connectDLTServer, "car", "Connect to DLT Server…",
         "Stream live logs from a dlt-daemon (host + port)"},
        {HomeAction::connectAndroid, "display", "Connect to Android Auto OS",
         "Stream live logcat from a running AAOS emulator or device"},
        {HomeAction::openFile, "doc.text.magnifyingglass", "Open DLT or logcat File…",
         "A journal folder, an export of this app, a .dlt capture or an Android logcat dump"},
        {HomeAction::aiTools, "sparkles", "Connect your AI tools", "Let Claude, Cursor & others read your logs"},
    };
    EXPECT_EQ(automotive.homeCards, automotiveCards);

    EXPECT_EQ(ProductModes::rawValue(ProductMode::standard), "standard");
    EXPECT_EQ(ProductModes::rawValue(ProductMode::automotive), "automotive");
    // Only the first entry is fixed: standard leads the list of modes.
    EXPECT_EQ(ProductModes::all.front(), ProductMode::standard);
}

}  // namespace product_config_test

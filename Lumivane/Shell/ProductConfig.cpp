/*
 * Turns the build's product mode into a filled ProductConfig. resolveMode reads the mode from the
 * bundle, and forMode builds the texts, cards, source bar and statistics identity for a mode.
 * forMode does not compare its mode with the bundle's, so both configurations can be made from one
 * bundle.
 */
#include "Shell/ProductConfig.hpp"

#include <QString>

#include "Shell/BundleInfo.hpp"
#include "capture/FileKind.hpp"

namespace {

/// Every kind the app opens, in both products: "A journal folder, …".
std::string openFileSubtitle() {
    std::string names = FileKind::appKindNames();
    // Raises only an ASCII first letter, independent of the locale; an empty text or one that
    // starts with another byte stays as it is.
    if (!names.empty() && names[0] >= 'a' && names[0] <= 'z') names[0] = static_cast<char>(names[0] - 'a' + 'A');
    return names;
}

// Both card lists copy this object. It is built during static initialisation, so the lists must
// not be asked for from another file's static initialisers.
const HomeCard aiToolsCard{HomeAction::aiTools, "sparkles", "Connect your AI tools",
                           "Let Claude, Cursor & others read your logs"};

std::vector<HomeCard> standardCards() {
    return {
        {HomeAction::liveCapture, "antenna.radiowaves.left.and.right", "Start Live Capture",
         "Capture this computer's journal in real time"},
        {HomeAction::connectRemoteMac, "desktopcomputer.and.macbook", "Connect to Another Computer…",
         "Stream a remote computer's journal over the network"},
        {HomeAction::openFile, "doc.text.magnifyingglass", "Open File…", openFileSubtitle()},
        aiToolsCard,
    };
}

std::vector<HomeCard> automotiveCards() {
    return {
        {HomeAction::connectDLTServer, "car", "Connect to DLT Server…",
         "Stream live logs from a dlt-daemon (host + port)"},
        {HomeAction::connectAndroid, "display", "Connect to Android Auto OS",
         "Stream live logcat from a running AAOS emulator or device"},
        {HomeAction::openFile, "doc.text.magnifyingglass", "Open DLT or logcat File…", openFileSubtitle()},
        aiToolsCard,
    };
}

}  // namespace

// A mode added to the enum would read "standard" here until it gets its own branch.
std::string_view ProductModes::rawValue(ProductMode mode) {
    return mode == ProductMode::automotive ? "automotive" : "standard";
}

ProductMode ProductConfig::resolveMode(const BundleInfo& bundle) {
    const auto value = bundle.text(BundleInfo::productModeKey);
    // "Automotive" and "AUTOMOTIVE" both match. Nothing is trimmed here, so a value with a space
    // around the word gives the standard product.
    if (value && QString::fromStdString(*value).toLower() == QStringLiteral("automotive"))
        return ProductMode::automotive;
    return ProductMode::standard;
}

// Starts from the struct's defaults, so a new field that differs by product must be set in both
// branches; one that is forgotten silently keeps its default.
ProductConfig ProductConfig::forMode(ProductMode mode, const BundleInfo& bundle) {
    ProductConfig config;
    config.mode = mode;
    if (mode == ProductMode::automotive) {
        config.productName = "Lumivane for Automotive";
        config.tagline = "Automotive DLT — captured live from the ECU, searchable, nothing dropped.";
        config.homeCards = automotiveCards();
        config.sourceBar = SourceBarKind::dltServers;
        config.opensDLTFiles = true;
        config.tallyhawkAppId = bundle.automotiveStatistics.appId;
        config.tallyhawkIngestionKey = bundle.automotiveStatistics.ingestionKey;
    } else {
        config.productName = "Lumivane";
        config.tagline = "The system log firehose — captured, searchable, nothing dropped.";
        config.homeCards = standardCards();
        config.sourceBar = SourceBarKind::appleDevices;
        config.opensDLTFiles = false;
        config.tallyhawkAppId = bundle.standardStatistics.appId;
        config.tallyhawkIngestionKey = bundle.standardStatistics.ingestionKey;
    }
    return config;
}

#pragma once
// One build serves two products, the standard one (this computer's and Apple devices' logs) and
// the automotive edition (DLT daemons and Android head units). The build's "SWProductMode" value
// picks one; the rest of the app reads the fields of its configuration, never the mode.
#include <array>
#include <string>
#include <string_view>
#include <vector>

struct BundleInfo;

enum class ProductMode { standard, automotive };

/// Which source bar a main window shows.
enum class SourceBarKind { appleDevices, dltServers };

/// What a home-screen card does.
enum class HomeAction { liveCapture, openFile, connectDLTServer, connectAndroid, connectRemoteMac, aiTools };

struct HomeCard {
    HomeAction action = HomeAction::liveCapture;
    /// A symbol name (SymbolIcons).
    std::string icon;
    /// The card's identity: titles are unique within a product.
    std::string title;
    std::string subtitle;
    bool operator==(const HomeCard&) const = default;
};

struct ProductConfig {
    ProductMode mode = ProductMode::standard;
    /// As menus and the About tab show it.
    std::string productName;
    std::string tagline;
    /// In display order.
    std::vector<HomeCard> homeCards;
    SourceBarKind sourceBar = SourceBarKind::appleDevices;
    /// The window's open panel offers DLT captures and logcat dumps, in the automotive words.
    bool opensDLTFiles = false;
    std::string tallyhawkAppId;
    std::string tallyhawkIngestionKey;

    bool operator==(const ProductConfig&) const = default;

    /// The configuration of `mode`, with that product's statistics identity from `bundle`.
    static ProductConfig forMode(ProductMode mode, const BundleInfo& bundle);
    /// The mode `bundle` asks for: "SWProductMode" as text that reads "automotive" in any letter
    /// case; anything else, or nothing, is the standard product (not an error, not logged).
    static ProductMode resolveMode(const BundleInfo& bundle);
};

namespace ProductModes {

inline constexpr std::array<ProductMode, 2> all = {ProductMode::standard, ProductMode::automotive};
/// "standard" or "automotive".
std::string_view rawValue(ProductMode mode);

}  // namespace ProductModes

/*
 * Answers app lookups without reading anything from the computer, through one stateless object
 * that its callers share.
 */
#include "Support/AppCatalog.hpp"

namespace {

class EmptyAppCatalog final : public AppCatalog {
public:
    std::optional<std::filesystem::path> locate(const std::string&) const override { return std::nullopt; }
    std::optional<std::string> executableName(const std::string&) const override { return std::nullopt; }
    std::optional<std::string> displayName(const std::string&) const override { return std::nullopt; }
    QIcon icon(const std::filesystem::path&) const override { return {}; }
};

}  // namespace

const AppCatalog& AppCatalog::empty() {
    // Made once, on the first call, even when threads race for it; the reference stays valid until
    // static destruction at exit.
    static const EmptyAppCatalog catalog;
    return catalog;
}

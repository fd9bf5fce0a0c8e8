#pragma once
// The watched-app picker's icons. Every answer is kept, misses included, so the catalogue is
// asked at most once per bundle identifier or location while the picker exists. Icons that a
// remote catalogue sends are untrusted bytes: only PNG data up to 1 MiB is decoded.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QIcon>

class AppCatalog;

class IconCache {
public:
    static constexpr size_t pngLimit = 1 << 20;

    explicit IconCache(const AppCatalog& catalog) : catalog_(catalog) {}

    /// A kept icon for the identifier; else the given PNG decoded; else this computer's app
    /// with that identifier; none when there is none.
    std::optional<QIcon> icon(const std::string& bundleId, const std::optional<std::string>& png);
    /// The icon of the app at `location`.
    QIcon icon(const std::filesystem::path& location);

    /// The image in `png` when it is PNG data of at most pngLimit bytes that decodes.
    static std::optional<QIcon> decodePng(const std::string& png);

private:
    const AppCatalog& catalog_;
    std::map<std::string, QIcon> hits_;
    std::set<std::string> misses_;
    std::map<std::filesystem::path, QIcon> located_;
};

/*
 * Finds app icons by identifier or by location and remembers the answers in separate maps. An icon
 * that came with the app is preferred to the catalogue's, but whichever is found first for an
 * identifier stays.
 */
#include "Search/IconCache.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QPixmap>

#include "Support/AppCatalog.hpp"

std::optional<QIcon> IconCache::decodePng(const std::string& png) {
    // Checked before the bytes are copied; exactly 1,048,576 bytes still pass.
    if (png.empty() || png.size() > pngLimit) return std::nullopt;
    QByteArray bytes(png.data(), static_cast<qsizetype>(png.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // PNG only, whatever the bytes claim to be; Qt's allocation limit bounds what a small file
    // may ask for when it is unpacked.
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // QPixmap belongs to the GUI thread, so this must be called there.
    return QIcon(QPixmap::fromImage(image));
}

std::optional<QIcon> IconCache::icon(const std::string& bundleId, const std::optional<std::string>& png) {
    if (auto hit = hits_.find(bundleId); hit != hits_.end()) return hit->second;
    if (png) {
        if (auto decoded = decodePng(*png)) {
            hits_.emplace(bundleId, *decoded);
            return decoded;
        }
    }
    // Asked only after the PNG, so an identifier missed earlier still gets its icon when a later
    // call brings one.
    if (misses_.contains(bundleId)) return std::nullopt;
    if (auto location = catalog_.locate(bundleId)) {
        QIcon found = catalog_.icon(*location);
        hits_.emplace(bundleId, found);
        return found;
    }
    misses_.insert(bundleId);
    return std::nullopt;
}

QIcon IconCache::icon(const std::filesystem::path& location) {
    if (auto it = located_.find(location); it != located_.end()) return it->second;
    QIcon found = catalog_.icon(location);
    located_.emplace(location, found);
    return found;
}

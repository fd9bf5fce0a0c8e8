#include "Window/WindowAlert.hpp"

#include <filesystem>
#include <system_error>

#include "Platform/Paths.hpp"
#include "Sources/SourceRegistry.hpp"
#include "Window/WindowSheets.hpp"

WindowAlert WindowAlert::unrecognized(const std::string& path) {
    const std::string name(Paths::baseName(path, Paths::TrailingSlash::ignored));
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return {Kind::loadError, QString::fromLatin1(folderErrorTitle),
                QString::fromStdString("Lumivane doesn't recognize the folder " + name +
                                       ". The folders it opens are saved journals (.logarchive folders).")};
    if (auto refused = SourceRegistry::unknownKindRefusal(path))
        return {Kind::loadError, QString::fromLatin1(loadErrorTitle), QString::fromStdString(*refused)};
    return {Kind::loadError, QString::fromLatin1(loadErrorTitle),
            QString::fromStdString("Lumivane doesn't recognize " + name + ".")};
}

std::vector<WindowAlert> WindowAlert::raised(const WindowSheets& sheets, const QString& loadTitle) {
    std::vector<WindowAlert> raised;
    if (const auto& text = sheets.loadError())
        raised.push_back({Kind::loadError, loadTitle, QString::fromStdString(*text)});
    if (const auto& text = sheets.deviceError())
        raised.push_back({Kind::deviceError, deviceErrorTitle, QString::fromStdString(*text)});
    if (const auto& text = sheets.clearError())
        raised.push_back({Kind::clearError, clearErrorTitle, QString::fromStdString(*text)});
    if (sheets.showStoreUnavailable())
        raised.push_back({Kind::storeUnavailable, storeUnavailableTitle, storeUnavailableMessage});
    return raised;
}

#include "Window/WindowAlert.hpp"

#include <filesystem>
#include <system_error>

#include "Platform/Paths.hpp"
#include "Sources/SourceRegistry.hpp"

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

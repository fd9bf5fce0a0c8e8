/*
 * Finds the application a file opens in and builds the argument list that opens it at a line;
 * nothing here starts a process. The path overload of defaultHandler gets the MIME type and its
 * ancestors from Qt, has Places::system gather the search folders, and passes both to the overload
 * that walks the lists. The Handler it returns is what lineCommand takes, recognising the editor
 * by its program name. An empty optional means that no usable application was found or that it
 * takes no line.
 */
#include "Support/EditorLaunch.hpp"

#include <cctype>
#include <cstdlib>

#include <QMimeDatabase>

#include "Platform/Directories.hpp"
#include "Platform/Paths.hpp"
#include "Platform/RunningApps.hpp"
#include "Platform/Text.hpp"
#include "Support/DesktopAppCatalog.hpp"

namespace EditorLaunch {
namespace {

namespace fs = std::filesystem;

enum class LineStyle { gotoFileLine, plusLine, lineOption };

// The whole name must match, case included: "vim.nox" is not in the table, so it gets no style and
// lineCommand gives no command.
std::optional<LineStyle> styleOf(std::string_view program) {
    static const std::pair<std::string_view, LineStyle> known[] = {
        {"code", LineStyle::gotoFileLine},
        {"code-oss", LineStyle::gotoFileLine},
        {"code-insiders", LineStyle::gotoFileLine},
        {"codium", LineStyle::gotoFileLine},
        {"vi", LineStyle::plusLine},
        {"vim", LineStyle::plusLine},
        {"vim.basic", LineStyle::plusLine},
        {"vim.gtk3", LineStyle::plusLine},
        {"vim.tiny", LineStyle::plusLine},
        {"gvim", LineStyle::plusLine},
        {"nvim", LineStyle::plusLine},
        {"emacs", LineStyle::plusLine},
        {"emacsclient", LineStyle::plusLine},
        {"nano", LineStyle::plusLine},
        {"gedit", LineStyle::plusLine},
        {"kate", LineStyle::lineOption},
        {"kwrite", LineStyle::lineOption},
    };
    for (const auto& [name, style] : known)
        if (program == name) return style;
    return std::nullopt;
}

std::vector<std::string> splitList(std::string_view text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    // The bound is inclusive so that the last piece is handled like the others. With "a;b;" the
    // final pass starts at 4, finds an empty piece and drops it, then start becomes 5 and the loop
    // ends.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        const auto piece = Text::trimAsciiWhitespace(text.substr(start, end - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

// The desktop ids that a mimeapps.list's [Default Applications] gives `type`, in order.
std::vector<std::string> defaultsIn(const fs::path& file, const std::string& type) {
    const auto text = RunningApps::readDesktopFile(file);
    if (!text) return {};
    const auto keys = RunningApps::keyFileGroup(*text, "Default Applications");
    const auto it = keys.find(type);
    return it == keys.end() ? std::vector<std::string>{} : splitList(it->second, ';');
}

// An unset or empty variable takes the fallback. One that holds nothing but relative folders gives
// an empty list, not the fallback.
std::vector<fs::path> pathList(const char* variable, std::string_view fallback) {
    const char* value = std::getenv(variable);
    std::vector<fs::path> out;
    // splitList drops empty pieces, so front() always has a character to read.
    for (const auto& folder : splitList(value != nullptr && *value != '\0' ? value : fallback, ':'))
        if (folder.front() == '/') out.emplace_back(folder);
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> lineCommand(const Handler& handler, const std::string& path, int64_t line) {
    // The check for an empty exec must come before exec.front() below. Lines count from 1, so 0
    // and negative numbers are refused.
    if (handler.terminal || handler.exec.empty() || line < 1) return std::nullopt;
    const auto style = styleOf(Paths::baseName(handler.exec.front()));
    if (!style) return std::nullopt;
    std::vector<std::string> command = handler.exec;
    switch (*style) {
    case LineStyle::gotoFileLine: command.insert(command.end(), {"--goto", path + ":" + std::to_string(line)}); break;
    case LineStyle::plusLine: command.insert(command.end(), {"+" + std::to_string(line), path}); break;
    case LineStyle::lineOption: command.insert(command.end(), {"--line", std::to_string(line), path}); break;
    }
    return command;
}

Places Places::system() {
    Places places;
    places.listFolders.emplace_back(Directories::configHome());
    for (auto& folder : pathList("XDG_CONFIG_DIRS", "/etc/xdg")) places.listFolders.push_back(std::move(folder));
    places.dataFolders = DesktopAppCatalog::xdgDataDirs();
    // These go in last, so a list beside the installed entries yields to those in the
    // configuration folders.
    for (const auto& folder : places.dataFolders) places.listFolders.push_back(folder / "applications");
    if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP"))
        for (auto name : splitList(desktops, ':')) {
            // tolower is undefined for negative values, which a plain char can hold for non-ASCII
            // bytes, hence the cast.
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            places.desktops.push_back(std::move(name));
        }
    return places;
}

// The type is the outermost loop: a default for the file's own type in the least important list
// beats a parent type's default in the most important one.
std::optional<Handler> defaultHandler(const std::vector<std::string>& mimeTypes, const Places& places) {
    std::vector<fs::path> lists;
    for (const auto& folder : places.listFolders) {
        // With desktops {"kde", "gnome"}, each folder gives kde-mimeapps.list, gnome-mimeapps.list
        // and then mimeapps.list.
        for (const auto& desktop : places.desktops) lists.push_back(folder / (desktop + "-mimeapps.list"));
        lists.push_back(folder / "mimeapps.list");
    }
    for (const auto& type : mimeTypes) {
        for (const auto& list : lists) {
            for (const auto& id : defaultsIn(list, type)) {
                // An id is a bare file name; one with a slash could lead outside the
                // "applications" folder it is joined to.
                if (!id.ends_with(".desktop") || id.find('/') != std::string::npos) continue;
                for (const auto& data : places.dataFolders) {
                    const auto entry = DesktopAppCatalog::read(data / "applications" / id);
                    // An id with no readable entry here is tried in the next data folder, and
                    // after the last one the search moves on to the next id.
                    if (!entry) continue;
                    if (entry->exec.empty()) break;  // started by D-Bus alone: no command line
                    return Handler{entry->exec, entry->terminal};
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<Handler> defaultHandler(const std::string& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
    if (!type.isValid()) return std::nullopt;
    std::vector<std::string> types{type.name().toStdString()};
    // The parents follow the file's own type, so an editor registered for text/plain can still
    // serve a source file whose own type has no default.
    for (const QString& parent : type.allAncestors()) types.push_back(parent.toStdString());
    return defaultHandler(types, Places::system());
}

}  // namespace EditorLaunch

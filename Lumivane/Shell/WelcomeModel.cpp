#include "Shell/WelcomeModel.hpp"

#include <filesystem>

#include "capture/FileKind.hpp"

WelcomeModel::WelcomeModel(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

void WelcomeModel::setRecents(std::vector<std::string> recents) {
    if (recents == setup_.recents) return;
    setup_.recents = std::move(recents);
    Q_EMIT recentsChanged();
}

void WelcomeModel::chooseCard(const HomeCard& card) {
    if (card.action == HomeAction::aiTools) {
        setShowMCPSetup(true);
        return;
    }
    if (setup_.onCard) setup_.onCard(card.action);
}

void WelcomeModel::openRecent(const std::string& path) {
    if (setup_.onOpenRecent) setup_.onOpenRecent(path);
}

void WelcomeModel::clearRecents() {
    // The rows stay until the window hands in its emptied list.
    if (setup_.onClearRecents) setup_.onClearRecents();
}

void WelcomeModel::setShowMCPSetup(bool showing) {
    if (showing == showMCPSetup_) return;
    showMCPSetup_ = showing;
    Q_EMIT showMCPSetupChanged();
}

std::string_view WelcomeModel::recentSymbol(std::string_view path) {
    const std::string name(path);
    // A journal folder of any name is an archive too, while it is there to be looked at.
    return FileKind::extension(name) == "logarchive" || FileKind::holdsJournalFiles(name) ? "archivebox" : "doc.text";
}

WelcomeModel::RecentText WelcomeModel::recentText(std::string_view path) {
    // A saved archive is a folder and may come with a trailing slash: its name is still its own.
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::filesystem::path file(trimmed);
    return {
        .symbol = std::string(recentSymbol(trimmed)),
        .name = file.filename().string(),
        .folder = file.parent_path().string(),
        .help = std::string(path),
    };
}

const std::vector<WelcomeModel::LearnLink>& WelcomeModel::learnLinks() {
    static const std::vector<LearnLink> links = {
        {"book", "Learn to use Lumivane", "Guides & documentation"},
        {"sparkles", "What's new", "Release notes"},
    };
    return links;
}

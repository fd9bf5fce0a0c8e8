#pragma once
// The home screen without widgets: what it shows of what its window hands in (the product's
// name, tagline and cards, the recent files, the two Learn links) and where each choice goes.
// Every choice goes back to the window through a callback, except the AI-tools card, which the
// home screen answers itself by showing the setup help; that is its only state.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QUrl>

#include "Instances/InstanceListModel.hpp"
#include "Shell/ProductConfig.hpp"

class WelcomeModel : public QObject {
    Q_OBJECT
public:
    /// What the window gives its home screen: its values and where the user's choices go.
    struct Setup {
        ProductConfig config;
        /// File paths, newest first.
        std::vector<std::string> recents;
        /// A card other than the AI-tools one.
        std::function<void(HomeAction)> onCard;
        std::function<void(const std::string&)> onOpenRecent;
        std::function<void()> onClearRecents;
        /// Handed to the instance list; none: no instance can be opened.
        InstanceListModel::OnOpen onOpenInstance;
        /// Where both Learn links go; empty in a build without one, and then the home screen has
        /// no Learn section.
        QUrl makerWebsite;
    };

    /// A recent file as its row shows it.
    struct RecentText {
        std::string symbol;
        std::string name;
        std::string folder;
        /// The tooltip: the whole path.
        std::string help;
        bool operator==(const RecentText&) const = default;
    };

    struct LearnLink {
        std::string icon;
        std::string title;
        std::string detail;
        bool operator==(const LearnLink&) const = default;
    };

    explicit WelcomeModel(Setup setup, QObject* parent = nullptr);

    const ProductConfig& config() const { return setup_.config; }
    const std::vector<std::string>& recents() const { return setup_.recents; }
    const QUrl& makerWebsite() const { return setup_.makerWebsite; }
    const InstanceListModel::OnOpen& onOpenInstance() const { return setup_.onOpenInstance; }

    /// The window's list changed (an open added a file, Clear emptied it): `recentsChanged`.
    void setRecents(std::vector<std::string> recents);
    /// "Clear" shows only beside a non-empty list.
    bool showsClear() const { return !setup_.recents.empty(); }

    /// A card was clicked: the AI-tools card shows the setup help, every other goes to `onCard`.
    void chooseCard(const HomeCard& card);
    void openRecent(const std::string& path);
    void clearRecents();

    /// Whether the AI tool setup help is showing; `showMCPSetupChanged` on change.
    bool showMCPSetup() const { return showMCPSetup_; }
    void setShowMCPSetup(bool showing);

    static RecentText recentText(std::string_view path);
    /// "archivebox" for a .logarchive in any letter case or a folder of journal files, else "doc.text".
    static std::string_view recentSymbol(std::string_view path);
    static const std::vector<LearnLink>& learnLinks();

    static constexpr const char* startTitle = "Start";
    static constexpr const char* recentTitle = "Recent";
    static constexpr const char* learnTitle = "Learn";
    static constexpr const char* clearText = "Clear";
    static constexpr const char* noRecentsText = "No recent files.";

Q_SIGNALS:
    void recentsChanged();
    void showMCPSetupChanged();

private:
    Setup setup_;
    bool showMCPSetup_ = false;
};

#pragma once
// The instances list of the home screen without widgets: what it shows of the shared directory
// (the shown entries, the looking line, the empty and permission cards, the own-key warning,
// the network switch), what its rows' actions do, and the three pieces of transient state that
// hang off it: the quit confirmation, the key sheet and the address sheet. It owns no data: every
// action is one call on the directory or on the open handler its host gives it. While it is on
// screen it is one of the directory's watchers.
#include "Platform/WallClock.hpp"
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Instances/InstanceDirectory.hpp"
#include "Instances/InstanceKeySheetModel.hpp"
#include "Instances/InstanceQuitConfirmation.hpp"
#include "Instances/InstanceRowActions.hpp"
#include "Instances/InstanceRowLook.hpp"

class InstanceListModel : public QObject {
    Q_OBJECT
public:
    using Entry = InstanceDirectory::Entry;
    /// What opening an instance does: the home screen turns its window into one attached to it.
    using OnOpen = std::function<void(const InstanceAttachment&)>;

    struct Setup {
        InstanceDirectory* directory = nullptr;
        /// None: no row can be opened.
        OnOpen onOpen;
        /// The user's home folder.
        std::string home;
        /// Seconds since 1970.
        WallClock now;
        /// The installer script's address (a build setting); empty: the install lines are left out.
        std::string installerUrl;
        /// The tool as the AI tools' setup names it (SetupHelp::toolPath); the commands to copy
        /// run `lumivane` of its folder.
        std::string toolPath;

        /// The app's: the process's home folder, the wall clock and the build's installer address.
        static Setup standard(InstanceDirectory& directory, OnOpen onOpen);
    };

    /// The card shown when no instance is listed and the search is off or running.
    struct EmptyCard {
        std::string title;
        /// The one-line installer command; none in a build without an installer address.
        std::optional<std::string> installCommand;
        /// The command that starts an instance that keeps running.
        std::string serveCommand;
        bool operator==(const EmptyCard&) const = default;
    };

    /// Everything the list draws besides its rows' words, read from the directory.
    struct Content {
        /// The directory's entries through `shownEntries`, in its order.
        std::vector<Entry> rows;
        /// "Looking for instances…" in place of rows.
        bool looking = false;
        std::optional<EmptyCard> emptyCard;
        /// The search was refused: the permission card, with or without rows.
        bool permissionCard = false;
        /// avahi-daemon cannot search: what is listed and why, with or without rows.
        std::optional<std::string> searchNotice;
        /// The warning about this computer's key file, with its path.
        std::optional<std::string> ownKeyWarning;
        bool searchesNetwork = false;
        bool operator==(const Content&) const = default;
    };

    explicit InstanceListModel(Setup setup, QObject* parent = nullptr);
    ~InstanceListModel() override;

    InstanceDirectory& directory() const { return *setup_.directory; }
    bool canOpen() const { return static_cast<bool>(setup_.onOpen); }
    /// Observed: `contentChanged` on every change.
    const Content& content() const { return content_; }
    /// A row's words now.
    InstanceRowText rowTexts(const Entry& entry) const;

    /// The list came on screen (one more watcher) or left it (one fewer); repeats change nothing.
    void setOnScreen(bool onScreen);
    bool onScreen() const { return onScreen_; }
    /// The app became the active application: a refused search is tried again, so a permission
    /// granted meanwhile takes effect, as long as someone watches.
    void onAppActivated();
    /// The network switch.
    void setSearchesNetwork(bool value);

    /// A row's button or double click.
    void run(const InstanceOrigin& origin, InstanceRowActions::Action action);

    // The quit confirmation: the entry as it was when Quit… or Restart… was pressed.
    const std::optional<Entry>& quitting() const { return quitting_; }
    std::optional<InstanceQuitConfirmation> quitConfirmation() const;
    /// Asks the directory to quit the stored entry's instance, and closes the confirmation.
    void confirmQuit();
    void cancelQuit();

    // The key sheet, for the entry whose Enter Key… was pressed.
    const std::optional<Entry>& unlocking() const { return unlocking_; }
    /// The row title of that entry.
    std::string keySheetTitle() const;
    /// The command that prints a computer's key, for the key sheet.
    std::string keyCommand() const;
    /// The sheet's unlock action: the directory's answer for that entry and the pasted text.
    InstanceKeySheetModel::Unlock keySheetUnlock() const;
    void closeKeySheet();

    // The address sheet.
    bool addingAddress() const { return addingAddress_; }
    void showAddressSheet();
    void addAddress(const InstanceAddress& address);
    void closeAddressSheet();

    static constexpr const char* lookingText = "Looking for instances…";

Q_SIGNALS:
    void contentChanged();
    void quittingChanged();
    void unlockingChanged();
    void addingAddressChanged();

private:
    Content read() const;
    void refresh();

    Setup setup_;
    Content content_;
    bool onScreen_ = false;
    std::optional<Entry> quitting_;
    std::optional<Entry> unlocking_;
    bool addingAddress_ = false;
};

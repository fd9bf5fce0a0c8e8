/*
 * Mirrors the instance directory as one comparable value and turns row actions into calls on that
 * directory. Each directory signal connected here leads to refresh(), which rebuilds the whole
 * Content through read() and announces it only when it changed. Quitting and unlocking take two
 * steps: run() stores a copy of the entry, and the later confirmation or key sheet acts on that
 * copy's id. Requests that wait run as tasks of their own and don't need the list. The directory
 * in Setup must be set and must outlive the list, since the destructor still calls it.
 */
#include "Instances/InstanceListModel.hpp"

#include "Platform/WallClock.hpp"

#include <chrono>

#include <QGuiApplication>
#include <QPointer>

#include "Platform/Directories.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Observed.hpp"
#include "Support/SetupHelp.hpp"

#ifndef LUMIVANE_INSTALLER_URL
#define LUMIVANE_INSTALLER_URL ""
#endif

namespace {

// The list's actions outlive it and may outlive the directory: a spawned task starts on a later
// turn, so it holds the directory weakly and asks it only if it is still there. From then on
// the directory's own requests re-check it after every wait.

asio::awaitable<void> stopCaptureOn(QPointer<InstanceDirectory> directory, InstanceOrigin origin) {
    if (!directory) co_return;
    auto work = directory->stopCapture(std::move(origin));
    co_await std::move(work);
}

asio::awaitable<void> quitOn(QPointer<InstanceDirectory> directory, InstanceOrigin origin) {
    if (!directory) co_return;
    auto work = directory->quit(std::move(origin));
    co_await std::move(work);
}

asio::awaitable<InstanceDirectory::Unlock> unlockOn(QPointer<InstanceDirectory> directory, InstanceOrigin origin,
                                                    std::string text) {
    // With the directory gone the caller still gets an answer, a default-built Unlock, so the
    // awaiting sheet isn't left hanging.
    if (!directory) co_return InstanceDirectory::Unlock{};
    auto work = directory->unlock(std::move(origin), std::move(text));
    co_return co_await std::move(work);
}

}  // namespace

InstanceListModel::Setup InstanceListModel::Setup::standard(InstanceDirectory& directory, OnOpen onOpen) {
    Setup setup;
    setup.directory = &directory;
    setup.onOpen = std::move(onOpen);
    setup.home = Directories::home();
    setup.now = wallNow;
    setup.installerUrl = LUMIVANE_INSTALLER_URL;
    setup.toolPath = SetupHelp::toolPath();
    return setup;
}

InstanceListModel::InstanceListModel(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
    auto& directory = *setup_.directory;
    connect(&directory, &InstanceDirectory::entriesChanged, this, &InstanceListModel::refresh);
    connect(&directory, &InstanceDirectory::searchChanged, this, &InstanceListModel::refresh);
    connect(&directory, &InstanceDirectory::ownKeyChanged, this, &InstanceListModel::refresh);
    connect(&directory, &InstanceDirectory::searchesNetworkChanged, this, &InstanceListModel::refresh);
    // The cast gives null when the process runs on a plain QCoreApplication or on no application
    // object at all; onAppActivated() then runs only when called directly.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) onAppActivated();
        });
    }
    // Filled directly rather than through refresh(): nobody can be connected to contentChanged
    // yet.
    content_ = read();
}

InstanceListModel::~InstanceListModel() {
    // The last unwatch empties the directory: nothing of that may reach a list being destroyed.
    disconnect(setup_.directory, nullptr, this, nullptr);
    // Gives back this list's watch if it still holds one; setOnScreen() ignores the call when the
    // list is already off screen, so watch and unwatch stay paired.
    setOnScreen(false);
}

InstanceListModel::Content InstanceListModel::read() const {
    using Search = InstanceDirectory::Search;
    const auto& directory = *setup_.directory;
    Content content;
    content.rows = InstanceDirectory::shownEntries(directory.entries());
    const auto search = directory.search();
    // With no rows, a search that is still looking gives the looking line, and one that is off,
    // running or unavailable gives the empty card. A refused search gives neither, because the
    // permission card below already explains the empty list.
    if (content.rows.empty()) {
        if (search == Search::looking) {
            content.looking = true;
        } else if (search == Search::off || search == Search::running || search == Search::unavailable) {
            EmptyCard card;
            card.title = directory.ownKey() == InstanceDirectory::OwnKey::missing
                             ? "No Lumivane tool has run on this computer yet"
                             : "No instance is running";
            if (!setup_.installerUrl.empty()) card.installCommand = "curl -fsSL " + setup_.installerUrl + " | sh";
            card.serveCommand = SetupHelp::toolCommand(setup_.toolPath, "serve");
            content.emptyCard = std::move(card);
        }
    }
    // Set apart from the row check above, so the card also appears over rows that are listed in
    // spite of the refusal.
    content.permissionCard = search == Search::notPermitted;
    // An unavailable search without rows shows both this notice and the empty card.
    if (search == Search::unavailable)
        content.searchNotice = "Only this computer's instances are listed: " + directory.searchProblem() +
                               ". Add by Address reaches the others.";
    // Only an unreadable key warns here; a missing one just changes the empty card's title. When
    // the directory has no problem text, the warning names the key file instead.
    if (directory.ownKey() == InstanceDirectory::OwnKey::unreadable)
        content.ownKeyWarning =
            directory.ownKeyProblem().empty()
                ? "This computer's key file is not a Lumivane key, so its instances stay locked: " + directory.keyFile()
                : "This computer's key file cannot be used, so its instances stay locked: " + directory.ownKeyProblem();
    content.searchesNetwork = directory.searchesNetwork();
    return content;
}

void InstanceListModel::refresh() {
    // Several directory signals may report one change; those that leave Content equal to the
    // stored one emit nothing.
    if (Observed::assign(content_, read())) Q_EMIT contentChanged();
}

InstanceRowText InstanceListModel::rowTexts(const Entry& entry) const {
    // The clock is read on each call, so wording that depends on the time is only as fresh as the
    // last call: the passing of time alone doesn't emit contentChanged.
    return InstanceRowText::make(entry, setup_.home, setup_.now());
}

void InstanceListModel::setOnScreen(bool onScreen) {
    // Keeps the directory's watcher count right: true, true, false makes one watch() and one
    // unwatch().
    if (onScreen_ == onScreen) return;
    // Stored before the call below, so a slot that runs during watch() or unwatch() already reads
    // the new state.
    onScreen_ = onScreen;
    if (onScreen) setup_.directory->watch();
    else setup_.directory->unwatch();
}

void InstanceListModel::onAppActivated() {
    auto& directory = *setup_.directory;
    // The count covers all watchers of the shared directory, so a list that is itself off screen
    // still restarts a refused search for another watcher.
    if (directory.search() == InstanceDirectory::Search::notPermitted && directory.watchers() >= 1)
        directory.restartSearch();
}

void InstanceListModel::setSearchesNetwork(bool value) { setup_.directory->setSearchesNetwork(value); }

void InstanceListModel::run(const InstanceOrigin& origin, InstanceRowActions::Action action) {
    using Action = InstanceRowActions::Action;
    auto& directory = *setup_.directory;
    switch (action) {
    case Action::open:
        if (!setup_.onOpen) return;
        // An origin without an attachment opens nothing, and the handler isn't called.
        if (const auto attachment = directory.attachment(origin)) setup_.onOpen(*attachment);
        return;
    case Action::stop:
        // The outcome comes back through the entry (busy, problem, status); the task goes on if
        // the list goes.
        GuiActor::spawn(stopCaptureOn(&directory, origin));
        return;
    case Action::quit:
        // The copy keeps the confirmation's words steady while the directory's entry changes or
        // disappears. An origin no longer listed raises no confirmation, and a second request
        // replaces the first.
        if (auto entry = directory.entry(origin)) {
            quitting_ = std::move(entry);
            Q_EMIT quittingChanged();
        }
        return;
    case Action::unlock:
        // Stored by copy as for quitting; the sheet's title and unlock action are both taken from
        // it.
        if (auto entry = directory.entry(origin)) {
            unlocking_ = std::move(entry);
            Q_EMIT unlockingChanged();
        }
        return;
    case Action::forget: directory.removeAddress(origin); return;
    }
}

std::optional<InstanceQuitConfirmation> InstanceListModel::quitConfirmation() const {
    if (!quitting_) return std::nullopt;
    return InstanceQuitConfirmation::make(*quitting_, setup_.home);
}

void InstanceListModel::confirmQuit() {
    if (!quitting_) return;
    // Must come before cancelQuit(), which clears the entry the id is read from. The task takes
    // its own copy of the id, so clearing it afterwards does no harm.
    GuiActor::spawn(quitOn(setup_.directory, quitting_->id));
    cancelQuit();
}

void InstanceListModel::cancelQuit() {
    // Without this check, closing twice would emit quittingChanged with nothing changed.
    if (!quitting_) return;
    quitting_.reset();
    Q_EMIT quittingChanged();
}

std::string InstanceListModel::keySheetTitle() const {
    return unlocking_ ? rowTexts(*unlocking_).title : std::string();
}

std::string InstanceListModel::keyCommand() const { return SetupHelp::toolCommand(setup_.toolPath, "key"); }

InstanceKeySheetModel::Unlock InstanceListModel::keySheetUnlock() const {
    if (!unlocking_) return {};
    // Captures the directory weakly and the origin by value, not the list, so a sheet may still
    // call it after closeKeySheet() or after the list is destroyed.
    return [directory = QPointer<InstanceDirectory>(setup_.directory), origin = unlocking_->id](std::string text) {
        return unlockOn(directory, origin, std::move(text));
    };
}

void InstanceListModel::closeKeySheet() {
    if (!unlocking_) return;
    unlocking_.reset();
    Q_EMIT unlockingChanged();
}

void InstanceListModel::showAddressSheet() {
    if (Observed::assign(addingAddress_, true)) Q_EMIT addingAddressChanged();
}

// Leaves addingAddress_ as it is: the caller closes the sheet with closeAddressSheet().
void InstanceListModel::addAddress(const InstanceAddress& address) { setup_.directory->addAddress(address); }

void InstanceListModel::closeAddressSheet() {
    if (Observed::assign(addingAddress_, false)) Q_EMIT addingAddressChanged();
}

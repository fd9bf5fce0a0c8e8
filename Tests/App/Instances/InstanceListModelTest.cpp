// The instances list's model over a directory of faked seams: what it shows in each search and
// key state, the watchers it adds, the app becoming active, and what the rows' actions and the
// confirmation and sheets do.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QGuiApplication>
#include <QSignalSpy>

#include "Support/FakeDnsSd.hpp"
#include "ListTesting.hpp"
#include "instance/LocalInstances.hpp"

namespace instance_list_model_test {

using namespace std::chrono_literals;
using DirectoryTesting::Rig;
using DirectoryTesting::settle;
using DirectoryTesting::statusNamed;
using ListTesting::addressOrigin;
using ListTesting::await;
using ListTesting::searchOff;
using Action = InstanceRowActions::Action;
using Kind = InstanceDirectory::Link::Kind;
using Search = InstanceDirectory::Search;

class InstanceListModelTest : public ::testing::Test {
protected:
    // Runs after the case's own directories and models are destroyed and before the rig is. Tasks
    // they left behind get these turns of the loop to end while the fakes they use still exist.
    void TearDown() override { AppTestSupport::runFor(20ms); }
    // The fakes each directory is built on, new for each case. Directories and models are locals
    // of the test body, so they go before it.
    Rig rig;
};

// The directory's own search where avahi-daemon cannot search: the instance recorded in this
// computer's runtime folder is listed at its loopback port, and the list tells why instead of
// looking for ever.
TEST_F(InstanceListModelTest, WithoutAvahiTheRecordedInstanceOfThisComputerIsListed) {
    TestSupport::TempDir runtime;
    // The XDG base directory specification asks for a runtime folder that only its owner can
    // enter, mode 0700.
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    // Set before the instance is recorded, so that both the record and the later search use this
    // folder and not the session's real one.
    TestSupport::ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", runtime.path());
    ASSERT_TRUE(LocalInstances::add("Lumivane 0000BEEF", 45123).has_value());
    // Answers at the very port recorded above. A status in the row therefore shows that the line
    // took its port from the record.
    rig.net.add("127.0.0.1:45123", statusNamed("Lumivane 0000BEEF", "this-box"));
    TestSupport::FakeDnsSd dnsSd;
    // Filled in by hand rather than by the rig, because this case needs the real local search in
    // place of the faked one.
    InstanceDirectory::Setup setup;
    setup.keyFile = rig.keyFile;
    setup.keychain = InstanceKeychain("test.instance-key", rig.secrets);
    setup.settings = &rig.settings;
    setup.searcher = [&dnsSd](bool network) {
        // Armed inside the searcher, since it covers only the next start: each search the
        // directory begins has to fail anew.
        dnsSd.failNextStart(-26);  // AVAHI_ERR_NO_DAEMON
        return LocalInstances::search(network, dnsSd);
    };
    setup.connector = rig.net.connector();
    setup.timekeeper = &rig.time;
    setup.now = [] { return 1'800'000'000.0; };
    InstanceDirectory directory(std::move(setup));
    InstanceListModel model(ListTesting::listSetup(directory));
    model.setOnScreen(true);

    // Waits for both, as the search state and the recorded instance need not arrive in the same
    // update.
    ASSERT_TRUE(settle([&] { return directory.search() == Search::unavailable && !model.content().rows.empty(); }));
    const auto& content = model.content();
    ASSERT_EQ(content.rows.size(), 1u);
    // The row goes by the instance's name, as one found by a search does, although it is reached
    // by address.
    EXPECT_EQ(content.rows[0].id, InstanceOrigin::found("Lumivane 0000BEEF"));
    EXPECT_FALSE(content.looking);
    EXPECT_FALSE(content.emptyCard);
    EXPECT_FALSE(content.permissionCard);
    ASSERT_TRUE(content.searchNotice);
    EXPECT_TRUE(content.searchNotice->starts_with("Only this computer's instances are listed: "))
        << *content.searchNotice;
    EXPECT_EQ(content.searchNotice->find("Avahi error"), std::string::npos) << "words, not a number";
    EXPECT_TRUE(settle([&] { return model.content().rows[0].status.has_value(); }))
        << "the line reached it at its port";
    EXPECT_EQ(rig.net.tried.front().first, "127.0.0.1:45123");

    model.setOnScreen(false);
    // Removes the record while the environment still points at the temporary folder.
    LocalInstances::remove();
}

TEST_F(InstanceListModelTest, AnEmptyListExplainsItselfByTheSearchAndTheKeyFile) {
    using EmptyCard = InstanceListModel::EmptyCard;
    const std::string install = "curl -fsSL https://lumivane.example/install.sh | sh";
    // The commands name the tool where it is installed, never a folder of another layout.
    const std::string serve = "/opt/lumivane/bin/lumivane serve";
    const EmptyCard noInstance{"No instance is running", install, serve};
    // Differs from the card above in its title alone; the commands to run are the same.
    const EmptyCard noTool{"No Lumivane tool has run on this computer yet", install, serve};
    enum class KeyFile { present, missing, unreadable };
    enum class Report { none, list, refused };
    struct Case {
        const char* name;
        bool searchOn;
        Report report;
        KeyFile keyFile;
        bool looking;
        std::optional<EmptyCard> card;
        bool permission;
    };
    // A card needs a search that is over: while looking there is none, and a refused search shows
    // the permission card in its place. Only a missing key file changes the title. An unreadable
    // one shows that a tool has run here, so that case gets the plain card together with the key
    // warning.
    const Case cases[] = {
        {"looking", true, Report::none, KeyFile::present, true, std::nullopt, false},
        {"looking, no tool yet", true, Report::none, KeyFile::missing, true, std::nullopt, false},
        {"running", true, Report::list, KeyFile::present, false, noInstance, false},
        {"running, no tool yet", true, Report::list, KeyFile::missing, false, noTool, false},
        {"running, unreadable key", true, Report::list, KeyFile::unreadable, false, noInstance, false},
        {"off", false, Report::none, KeyFile::present, false, noInstance, false},
        {"off, no tool yet", false, Report::none, KeyFile::missing, false, noTool, false},
        {"refused", true, Report::refused, KeyFile::missing, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // A rig for each case, since the cases change the key file and feed the search.
        Rig local;
        // The rig comes with a key file, so the case without one has to remove it.
        if (c.keyFile == KeyFile::missing) std::filesystem::remove(local.keyFile);
        // Mode 0600 keeps the file's permissions in order, so the warning can only come from its
        // text.
        if (c.keyFile == KeyFile::unreadable) TestSupport::writeFile(local.keyFile, "not a key\n", 0600);
        auto directory = local.make(c.searchOn ? InstanceLaunchOptions() : searchOff());
        InstanceListModel model(ListTesting::listSetup(*directory));
        model.setOnScreen(true);
        // With Report::none nothing is yielded, which leaves a running search looking.
        if (c.report == Report::list) local.search.yield(InstanceSearchUpdate::list({}));
        if (c.report == Report::refused) local.search.yield(InstanceSearchUpdate::notPermitted());
        const auto& content = model.content();
        EXPECT_TRUE(content.rows.empty()) << c.name;
        EXPECT_EQ(content.looking, c.looking) << c.name;
        EXPECT_EQ(content.emptyCard, c.card) << c.name;
        EXPECT_EQ(content.permissionCard, c.permission) << c.name;
        // A missing key file gives no warning; it shows only in the title of the card.
        EXPECT_EQ(content.ownKeyWarning.has_value(), c.keyFile == KeyFile::unreadable) << c.name;
        model.setOnScreen(false);
    }
}

TEST_F(InstanceListModelTest, RowsStandWithThePermissionCardAndTheKeyWarningNamesTheKeyFile) {
    TestSupport::writeFile(rig.keyFile, "lvk1 but not a key\n", 0600);
    // This row comes from the saved addresses, so it stands whether or not the search is
    // permitted.
    rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"10.0.0.7","port":4000}])");
    auto directory = rig.make();
    InstanceListModel model(ListTesting::listSetup(*directory));
    QSignalSpy changes(&model, &InstanceListModel::contentChanged);
    model.setOnScreen(true);
    rig.search.yield(InstanceSearchUpdate::notPermitted());
    const auto& content = model.content();
    ASSERT_EQ(content.rows.size(), 1u);
    EXPECT_EQ(content.rows[0].id, addressOrigin("10.0.0.7", 4000));
    // The permission card stands beside rows, unlike the empty card, which needs a list without
    // any.
    EXPECT_TRUE(content.permissionCard);
    EXPECT_FALSE(content.looking);
    EXPECT_FALSE(content.emptyCard);
    EXPECT_EQ(content.ownKeyWarning,
              "This computer's key file is not a Lumivane key, so its instances stay locked: " + rig.keyFile);
    // At least one signal is asked for, not an exact number, since the search and the key file may
    // each cause a change.
    EXPECT_GE(changes.count(), 1);
}

TEST_F(InstanceListModelTest, AKeyFileOpenToOthersIsWarnedWithWhatToDo) {
    // The text is a valid key, so what the warning below complains of is the mode alone.
    TestSupport::writeFile(rig.keyFile, DirectoryTesting::keyOf(0xA1).text() + "\n", 0600);
    // Set by chmod because the mode given when a file is created is cut by the umask, and the
    // warning quotes the exact number.
    ASSERT_EQ(::chmod(rig.keyFile.c_str(), 0644), 0);
    auto directory = rig.make();
    InstanceListModel model(ListTesting::listSetup(*directory));
    model.setOnScreen(true);
    rig.search.yield(InstanceSearchUpdate::list({}));
    EXPECT_EQ(model.content().ownKeyWarning,
              "This computer's key file cannot be used, so its instances stay locked: " + rig.keyFile +
                  " is open to other users (mode 0644), as a key file must not be. Run `chmod 600 " + rig.keyFile +
                  "` if nobody else can have read it; else remove it, so that a new key is made.");
    model.setOnScreen(false);
}

TEST_F(InstanceListModelTest, AnInstanceFoundAndReachedByAddressShowsOnceUnderItsAddress) {
    rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"10.0.0.7","port":4000}])");
    rig.net.add("10.0.0.7:4000", statusNamed("Lumivane 7"));
    // The same instance answers under its service name and under its address, which gives the
    // directory two ways to reach it.
    rig.net.add(InstanceEndpoint::service("Lumivane 7").description(), statusNamed("Lumivane 7"));
    auto directory = rig.make();
    InstanceListModel model(ListTesting::listSetup(*directory));
    model.setOnScreen(true);
    rig.search.yield(InstanceSearchUpdate::list({DirectoryTesting::found("Lumivane 7")}));
    // The directory keeps both entries. It is the model that folds them into one row, so both
    // counts are part of the condition.
    ASSERT_TRUE(settle([&] {
        return directory->entries().size() == 2 && model.content().rows.size() == 1 && model.content().rows[0].status;
    }));
    EXPECT_EQ(model.content().rows[0].id, addressOrigin("10.0.0.7", 4000));
}

TEST_F(InstanceListModelTest, EachListOnScreenIsOneWatcher) {
    auto directory = rig.make();
    {
        InstanceListModel first(ListTesting::listSetup(*directory));
        InstanceListModel second(ListTesting::listSetup(*directory));
        EXPECT_EQ(directory->watchers(), 0) << "made, not yet on screen";
        first.setOnScreen(true);
        // Setting the same state again must not add a second watcher: after these three calls the
        // count is 2, not 3.
        first.setOnScreen(true);
        second.setOnScreen(true);
        EXPECT_EQ(directory->watchers(), 2);
        first.setOnScreen(false);
        EXPECT_EQ(directory->watchers(), 1);
        EXPECT_EQ(directory->search(), Search::looking) << "the other list keeps the search running";
        // The first list has already left, so this must not take away the watcher of the second,
        // and the count stays at 1.
        first.setOnScreen(false);
        EXPECT_EQ(directory->watchers(), 1);
    }
    // The second list was never taken off the screen, so its destructor has to give its watcher
    // back. Otherwise the search would run on with nobody looking.
    EXPECT_EQ(directory->watchers(), 0) << "a list that goes while on screen stops watching";
    EXPECT_EQ(directory->search(), Search::off);
}

TEST_F(InstanceListModelTest, BecomingActiveRetriesARefusedSearchOnlyWhileSomeoneWatches) {
    auto directory = rig.make();
    InstanceListModel model(ListTesting::listSetup(*directory));
    model.onAppActivated();  // nobody watches, nothing refused
    EXPECT_TRUE(rig.search.asked.empty());

    model.setOnScreen(true);
    // The search starts on a later turn of the loop. The result of this wait is not checked here;
    // the count is checked a few lines below.
    settle([&] { return rig.search.asked.size() == 1; });
    // The signal is sent by hand, so the case does not depend on whether the test program really
    // has the focus.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);  // not refused: nothing
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(rig.search.asked.size(), 1u);

    rig.search.yield(InstanceSearchUpdate::notPermitted());
    // The search is refused by now, but becoming inactive is no reason to try again.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(rig.search.asked.size(), 1u);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(settle([&] { return rig.search.asked.size() == 2; })) << "the search starts again";

    // Refused again, then the list leaves the screen: becoming active does nothing.
    rig.search.yield(InstanceSearchUpdate::notPermitted());
    model.setOnScreen(false);
    EXPECT_EQ(directory->search(), Search::off);
    // Called directly this time. With no watcher left there is nothing to retry, so the searches
    // asked for stay at 2.
    model.onAppActivated();
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(rig.search.asked.size(), 2u);
}

TEST_F(InstanceListModelTest, TheNetworkSwitchGoesToTheDirectory) {
    auto directory = rig.make();
    InstanceListModel model(ListTesting::listSetup(*directory));
    QSignalSpy changes(&model, &InstanceListModel::contentChanged);
    model.setSearchesNetwork(true);
    EXPECT_TRUE(directory->searchesNetwork());
    EXPECT_TRUE(model.content().searchesNetwork);
    EXPECT_EQ(changes.count(), 1);
    // The fallback given is false, so a true can only come from a value the switch has saved.
    EXPECT_TRUE(rig.settings.boolValue(InstanceDirectory::networkKey, false));
}

TEST_F(InstanceListModelTest, RowActionsCallTheDirectoryAndTheOpenHandler) {
    auto instance = rig.net.add("10.0.0.7:4000", statusNamed("Lumivane 7"));
    rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"10.0.0.7","port":4000}])");
    auto directory = rig.make(searchOff());
    std::vector<InstanceAttachment> opened;
    InstanceListModel model(ListTesting::listSetup(
        *directory, [&](const InstanceAttachment& attachment) { opened.push_back(attachment); }));
    // Made without an open handler, which is what canOpen reports. Both models share one
    // directory, so they see the same entry.
    InstanceListModel cannotOpen(ListTesting::listSetup(*directory));
    EXPECT_TRUE(model.canOpen());
    EXPECT_FALSE(cannotOpen.canOpen());
    const auto origin = addressOrigin("10.0.0.7", 4000);

    model.setOnScreen(true);
    model.run(origin, Action::open);  // not connected yet: no attachment, nothing happens
    EXPECT_TRUE(opened.empty());
    ASSERT_TRUE(settle([&] { return directory->entry(origin)->link.kind == Kind::connected; }));
    model.run(origin, Action::open);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].origin, origin);
    // The attachment carries the key that opened the line, here this computer's own.
    EXPECT_EQ(opened[0].key, rig.ownKey);
    // The entry is connected, so only the missing handler keeps this from opening; the count stays
    // at 1.
    cannotOpen.run(origin, Action::open);
    EXPECT_EQ(opened.size(), 1u);

    model.run(origin, Action::stop);
    // The instance counts the stop before its answer has come back. Waiting until the entry is no
    // longer busy makes sure that the directory has taken the answer in, which the next check
    // relies on.
    EXPECT_TRUE(settle([&] { return instance->stops == 1 && !directory->entry(origin)->busy; }));
    EXPECT_FALSE(directory->entry(origin)->status->capturing);

    model.run(origin, Action::forget);
    // Forgetting takes effect within the call, without a turn of the loop, and the saved address
    // goes with the entry.
    EXPECT_FALSE(directory->entry(origin));
    EXPECT_TRUE(directory->loadAddresses().empty());
    model.run(InstanceOrigin::found("Lumivane 9"), Action::quit);  // no such entry: no confirmation
    EXPECT_FALSE(model.quitting());
}

TEST_F(InstanceListModelTest, TheConfirmationKeepsTheEntryAsItWasAndQuitsItsOrigin) {
    auto status = statusNamed("Lumivane 7");
    status.hostApp = "Editor";
    status.projectFolder = "/home/me/app";
    status.rows = 10;
    // This decides the wording: an instance that is kept alive is offered a restart, and one that
    // is not is offered a quit.
    status.keptAlive = true;
    auto instance = rig.net.add("10.0.0.7:4000", status);
    rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"10.0.0.7","port":4000}])");
    auto directory = rig.make(searchOff());
    InstanceListModel model(ListTesting::listSetup(*directory));
    QSignalSpy quitting(&model, &InstanceListModel::quittingChanged);
    const auto origin = addressOrigin("10.0.0.7", 4000);
    model.setOnScreen(true);
    ASSERT_TRUE(settle([&] { return directory->entry(origin)->link.kind == Kind::connected; }));

    EXPECT_FALSE(model.quitConfirmation());
    model.run(origin, Action::quit);
    EXPECT_EQ(quitting.count(), 1);
    EXPECT_EQ(instance->quits, 0) << "nothing is sent before the user confirms";
    // A copy, so that it can be compared with what the model gives after the instance has changed.
    const auto asked = model.quitConfirmation();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->title, "Restart this instance?");
    EXPECT_EQ(asked->confirmLabel, "Restart Instance");

    // The instance changes meanwhile: the confirmation keeps what it was raised for.
    instance->status.keptAlive = false;
    // Moves the fake clock past the line's pause, so that it asks for the status again and the
    // directory learns of the change.
    rig.time.advanceOnceAsleep(2s);
    ASSERT_TRUE(settle([&] { return directory->entry(origin)->status->keptAlive == false; }));
    EXPECT_EQ(model.quitConfirmation(), asked);

    model.cancelQuit();
    EXPECT_FALSE(model.quitting());
    EXPECT_EQ(instance->quits, 0);

    // Raised anew, the confirmation takes the entry as it is now. keptAlive has become false, so
    // the title speaks of quitting.
    model.run(origin, Action::quit);
    EXPECT_EQ(model.quitConfirmation()->title, "Quit this instance?");
    model.confirmQuit();
    // The confirmation closes at once, while the request itself runs on later turns.
    EXPECT_FALSE(model.quitting());
    EXPECT_TRUE(settle([&] { return directory->entry(origin)->link.kind == Kind::quit; }));
    EXPECT_EQ(instance->quits, 1);
}

TEST_F(InstanceListModelTest, TheKeySheetUnlocksTheEntryItWasOpenedFor) {
    const auto key = DirectoryTesting::keyOf(0x0D);
    // The instance takes only this key, which is not the one the rig offers, so the line ends up
    // locked.
    rig.net.add("10.0.0.7:4000", statusNamed("Lumivane 7", "studio"), {key});
    rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"10.0.0.7","port":4000}])");
    auto directory = rig.make(searchOff());
    InstanceListModel model(ListTesting::listSetup(*directory));
    const auto origin = addressOrigin("10.0.0.7", 4000);
    model.setOnScreen(true);
    ASSERT_TRUE(settle([&] { return directory->entry(origin)->link.kind == Kind::locked; }));

    EXPECT_FALSE(model.keySheetUnlock());
    QSignalSpy unlocking(&model, &InstanceListModel::unlockingChanged);
    model.run(origin, Action::unlock);
    EXPECT_EQ(unlocking.count(), 1);
    EXPECT_EQ(model.keySheetTitle(),
              InstanceRowText::make(*directory->entry(origin), "/home/me", 1'800'000'000.0).title);
    // One action serves every try of the sheet: the wrong key leaves the entry locked, and the
    // right one then opens it.
    const auto unlock = model.keySheetUnlock();
    EXPECT_EQ(await(unlock(DirectoryTesting::keyOf(0x0E).text())).kind, InstanceDirectory::Unlock::Kind::wrongKey);
    EXPECT_EQ(await(unlock(key.text())).kind, InstanceDirectory::Unlock::Kind::opened);
    EXPECT_TRUE(settle([&] { return directory->entry(origin)->link.kind == Kind::connected; }));
    model.closeKeySheet();
    EXPECT_FALSE(model.unlocking());
    // One signal for opening the sheet and one for closing it. The unlock itself sends none, so
    // the sheet stays until closeKeySheet is called.
    EXPECT_EQ(unlocking.count(), 2);
}

// The actions a list starts run on later turns and may outlive both the list and the
// directory: started and then left with neither, they end without touching either (the address
// sanitizer sees a touch). A request already waiting on the instance ends the same way.
TEST_F(InstanceListModelTest, ActionsOutlivingTheListAndTheDirectoryTouchNeither) {
    auto instance = rig.net.add("10.0.0.7:4000", statusNamed("Lumivane 7"));
    rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"10.0.0.7","port":4000}])");
    const auto origin = addressOrigin("10.0.0.7", 4000);
    // The directory is the first member of the pair and the model the second. Members are
    // destroyed in reverse order, so the model goes before the directory it refers to.
    const auto connectedPair = [&] {
        auto directory = rig.make(searchOff());
        auto model = std::make_unique<InstanceListModel>(ListTesting::listSetup(*directory));
        model->setOnScreen(true);
        EXPECT_TRUE(settle([&] { return directory->entry(origin)->link.kind == Kind::connected; }));
        return std::pair(std::move(directory), std::move(model));
    };

    {  // Gone before the tasks first run.
        auto [directory, model] = connectedPair();
        // The loop does not turn between these calls and the resets below, so the tasks are queued
        // but none has begun.
        model->run(origin, Action::stop);
        model->run(origin, Action::quit);
        model->confirmQuit();
        model->run(origin, Action::unlock);
        // Taken while the model still exists, as an open key sheet would hold it, and used once
        // both are gone.
        auto unlock = model->keySheetUnlock();
        model.reset();
        directory.reset();
        // With no directory left to ask, the action answers by itself instead of failing. The wait
        // also turns the loop, so the queued stop and quit get their chance to run.
        EXPECT_EQ(await(unlock(DirectoryTesting::keyOf(0x0E).text())).kind, InstanceDirectory::Unlock::Kind::noAnswer);
        AppTestSupport::runFor(50ms);
        EXPECT_EQ(instance->stops, 0);
        EXPECT_EQ(instance->quits, 0);
    }
    {  // Gone while the stop waits for the instance's answer.
        // Holds the answer back long enough for the model and the directory to go between the
        // request and its answer.
        instance->actionDelay = 200ms;
        auto [directory, model] = connectedPair();
        model->run(origin, Action::stop);
        // The count rises when the request reaches the instance, so at this point the answer is
        // still outstanding.
        ASSERT_TRUE(settle([&] { return instance->stops == 1; }));
        model.reset();
        directory.reset();
        // Longer than the 200 ms delay, so the late answer arrives within this wait.
        AppTestSupport::runFor(300ms);
        EXPECT_FALSE(instance->status.capturing);  // the instance did stop; nobody was left to tell
    }
}

TEST_F(InstanceListModelTest, TheAddressSheetAddsThroughTheDirectory) {
    rig.net.add("10.0.0.9:4000", statusNamed("Lumivane 9"));
    auto directory = rig.make(searchOff());
    InstanceListModel model(ListTesting::listSetup(*directory));
    QSignalSpy adding(&model, &InstanceListModel::addingAddressChanged);
    model.showAddressSheet();
    // The sheet is already showing, so the second call changes nothing and sends no second signal.
    model.showAddressSheet();
    EXPECT_TRUE(model.addingAddress());
    EXPECT_EQ(adding.count(), 1);
    model.addAddress({"10.0.0.9", 4000});
    EXPECT_EQ(directory->loadAddresses(), (std::vector<InstanceAddress>{{"10.0.0.9", 4000}}));
    EXPECT_TRUE(model.content().rows.empty()) << "not watched: the address is only saved";
    model.closeAddressSheet();
    EXPECT_FALSE(model.addingAddress());
    model.setOnScreen(true);
    // Coming on screen turns the saved address into a row within the call, before any connection
    // is made.
    ASSERT_EQ(model.content().rows.size(), 1u);
    model.addAddress({"10.0.0.9", 4000});
    EXPECT_EQ(model.content().rows.size(), 1u) << "a known address changes nothing";
    // The duplicate is left out of the saved addresses too, not only out of the rows.
    EXPECT_EQ(directory->loadAddresses().size(), 1u);
}

TEST_F(InstanceListModelTest, ABuildWithoutAnInstallerAddressLeavesTheInstallCommandOut) {
    auto directory = rig.make(searchOff());
    auto setup = ListTesting::listSetup(*directory);
    // Without this address no install command can be given. The card still appears, and the serve
    // and key commands stay, as they do not depend on it.
    setup.installerUrl.clear();
    InstanceListModel model(std::move(setup));
    model.setOnScreen(true);
    ASSERT_TRUE(model.content().emptyCard);
    EXPECT_FALSE(model.content().emptyCard->installCommand);
    EXPECT_EQ(model.content().emptyCard->serveCommand, "/opt/lumivane/bin/lumivane serve");
    EXPECT_EQ(model.keyCommand(), "/opt/lumivane/bin/lumivane key");
}

}  // namespace instance_list_model_test

// The instances list on screen (offscreen): its states, the rows' buttons, the address sheet,
// the quit alert and the key sheet driven by clicks and typing, and pictures of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "TestSupport/FakeClipboard.hpp"
#include "TestSupport/KeyboardTesting.hpp"
#include "Instances/InstanceAddressSheet.hpp"
#include "Instances/InstanceKeySheet.hpp"
#include "Instances/InstanceList.hpp"
#include "Instances/InstanceQuitAlert.hpp"
#include "Instances/InstanceRow.hpp"
#include "ListTesting.hpp"
#include "Support/AppStyle.hpp"
#include "Widgets/CodeBlock.hpp"
#include "instance/LocalInstances.hpp"

namespace instance_list_test {

using namespace std::chrono_literals;
using DirectoryTesting::keyOf;
using DirectoryTesting::Rig;
using DirectoryTesting::settle;
using DirectoryTesting::statusNamed;
using ListTesting::addressOrigin;
using ListTesting::searchOff;
using Kind = InstanceDirectory::Link::Kind;

/// A list in a window of its own, at a width a home screen gives it.
struct Shown {
    // Each test makes its directory before its Shown, so the list is destroyed first and never
    // outlives the model it draws from.
    InstanceList list;
    // Showing the list is what makes it a watcher of its directory, so a test that builds a Shown
    // has already set the directory to work by the next line.
    Shown(InstanceListModel::Setup setup, Clipboard& clipboard) : list(std::move(setup), clipboard) {
        list.resize(520, 400);
        list.show();
    }
    /// Lays the list out at its natural height and saves its picture.
    void picture(const std::string& name) {
        // The first wait lets pending layout work finish so that sizeHint() counts the parts now
        // shown; the second lets the new height take effect before the picture is taken. The width
        // stays at 520, so only the height varies between pictures.
        AppTestSupport::runFor(10ms);
        list.resize(520, list.sizeHint().height());
        AppTestSupport::runFor(10ms);
        AppTestSupport::saveScreenshot(list, name);
    }
    // Finds a row by its entry's origin, not by its position, and gives null while no such row
    // exists. The pointer belongs to the list: look it up again after anything that may remove
    // rows.
    InstanceRow* row(const InstanceOrigin& origin) const {
        for (auto* row : list.rows())
            if (row->entry().id == origin) return row;
        return nullptr;
    }
};

// Holds the fakes that the tests share. The directory and the lists are locals of each test body,
// so they are gone before these members are.
class InstanceListTest : public ::testing::Test {
protected:
    // Runs after the test body's locals are destroyed but before rig and clipboard are, so work
    // still queued from a closed list or sheet gets its turn while the fakes it may touch still
    // exist.
    void TearDown() override { AppTestSupport::runFor(20ms); }
    /// An instance at 10.0.0.7:4000, among the saved addresses, that answers only to `key`.
    void addLockedInstance(const InstanceKey& key) {
        // The key in braces is the whole set this instance accepts. The rig's own key is not in
        // it, so the row comes up locked and offers "Enter Key…".
        rig.net.add("10.0.0.7:4000", statusNamed("Lumivane 7", "studio"), {key});
        // The address is written straight into the settings as JSON. Each test calls this before
        // rig.make(), so the directory starts out with the address saved.
        rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"10.0.0.7","port":4000}])");
    }
    /// Clicks the row's "Enter Key…" once it offers it; the sheet that opens, or null.
    static InstanceKeySheet* openKeySheet(Shown& shown, const InstanceOrigin& origin) {
        // Both the row and its button can still be null while the first answer is on its way,
        // hence the two-part test inside the wait. If they never come the result is null, which
        // callers check with ASSERT_TRUE before using the sheet.
        if (!settle([&] { return shown.row(origin) && shown.row(origin)->button("Enter Key…"); })) return nullptr;
        QTest::mouseClick(shown.row(origin)->button("Enter Key…"), Qt::LeftButton);
        return shown.list.keySheet();
    }
    Rig rig;
    FakeClipboard clipboard;
};

TEST_F(InstanceListTest, EmptyLookingAndRefusedStates) {
    {
        // With the search off there is nothing to wait for, so the empty card stands at once and
        // the looking line stays hidden.
        auto directory = rig.make(searchOff());
        Shown shown(ListTesting::listSetup(*directory), clipboard);
        EXPECT_EQ(directory->watchers(), 1);
        EXPECT_TRUE(InstanceList::partShown(shown.list.emptyCard()));
        EXPECT_FALSE(InstanceList::partShown(shown.list.lookingLine()));
        EXPECT_FALSE(InstanceList::partShown(shown.list.permissionCard()));
        EXPECT_FALSE(InstanceList::partShown(shown.list.ownKeyWarning()));
        // The card's code blocks are found by type, in the order they were added as children: the
        // install command first, the serve command second.
        const auto blocks = shown.list.emptyCard()->findChildren<CodeBlock*>();
        // Fatal, because the next line indexes blocks[1].
        ASSERT_EQ(blocks.size(), 2u) << "install and serve";
        EXPECT_EQ(blocks[1]->text(), "/opt/lumivane/bin/lumivane serve");
        shown.picture("instance-list-empty");
    }
    {
        // A rig separate from the fixture's, so removing its key file and feeding its search
        // leaves the fixture's own rig as it was.
        Rig local;
        // The missing key file is what makes the empty card say below that no tool has run on this
        // computer yet. It is removed before the directory is made.
        std::filesystem::remove(local.keyFile);
        auto directory = local.make();
        Shown shown(ListTesting::listSetup(*directory), clipboard);
        EXPECT_TRUE(InstanceList::partShown(shown.list.lookingLine()));
        // While the search is still looking there is no empty card at all: the accessor gives
        // null, not a hidden widget.
        EXPECT_FALSE(shown.list.emptyCard());
        shown.picture("instance-list-looking");

        // An answer with no instances ends the looking state and brings the card. The checks
        // follow without a settle, so they also require the list to take in an update at once.
        local.search.yield(InstanceSearchUpdate::list({}));
        ASSERT_TRUE(shown.list.emptyCard());
        const auto labels = shown.list.emptyCard()->findChildren<QLabel*>();
        EXPECT_TRUE(std::ranges::any_of(
            labels, [](QLabel* l) { return l->text() == "No Lumivane tool has run on this computer yet"; }));

        // A refusal replaces both earlier states: neither the looking line nor the empty card may
        // stay beside the permission card.
        local.search.yield(InstanceSearchUpdate::notPermitted());
        EXPECT_FALSE(InstanceList::partShown(shown.list.lookingLine()));
        EXPECT_FALSE(InstanceList::partShown(shown.list.emptyCard()));
        EXPECT_TRUE(InstanceList::partShown(shown.list.permissionCard()));
        EXPECT_TRUE(shown.list.permissionCard()->findChildren<QPushButton*>().empty()) << "no settings button";
        shown.picture("instance-list-refused");
    }
}

// No avahi-daemon: the instance recorded on this computer is a row, and a line says why no
// other is looked for; pictured in the light and the dark look.
TEST_F(InstanceListTest, WithoutAvahiTheRowsStandWithTheReason) {
    // Made without searchOff(), so a search begins and the looking line stands until the first
    // update is yielded.
    auto directory = rig.make();
    rig.net.add("127.0.0.1:45123", statusNamed("Lumivane 0000BEEF", "this-box"));
    Shown shown(ListTesting::listSetup(*directory), clipboard);
    ASSERT_TRUE(InstanceList::partShown(shown.list.lookingLine()));
    EXPECT_FALSE(InstanceList::partShown(shown.list.searchNotice()));

    // The update carries the instances known without the search, a technical error and the words
    // for the user. The notice checked below equals the sentence meant for reading, and the "Avahi
    // error -26" text appears nowhere in it.
    rig.search.yield(InstanceSearchUpdate::unavailable(
        {{"Lumivane 0000BEEF", InstanceEndpoint::address("127.0.0.1", 45123)}}, "Avahi error -26: Daemon not running",
        LocalInstances::searchProblemWords(DnsSd::error(DnsSd::errorNoDaemon), true)));
    // Waits for the status as well as the row, because a row can stand before its instance has
    // answered, and the picture should show the answered one.
    ASSERT_TRUE(settle([&] { return shown.list.rows().size() == 1 && shown.list.rows()[0]->entry().status; }));
    EXPECT_FALSE(InstanceList::partShown(shown.list.lookingLine()));
    EXPECT_FALSE(InstanceList::partShown(shown.list.permissionCard()));
    ASSERT_TRUE(InstanceList::partShown(shown.list.searchNotice()));
    EXPECT_EQ(shown.list.searchNotice()->text().toStdString(),
              "Only this computer's instances are listed: avahi-daemon, which finds the others on the network, is not "
              "running (sudo systemctl start avahi-daemon). Add by Address reaches the others.");
    shown.picture("instance-list-without-avahi");
    // A copy, not a reference: the list's palette is replaced on the next line, and this value is
    // needed to put it back.
    const QPalette light = shown.list.palette();
    shown.list.setPalette(AppStyle::palette(AppStyle::Appearance::dark));
    shown.picture("instance-list-without-avahi-dark");
    shown.list.setPalette(light);

    // The daemon back: the line goes.
    rig.search.yield(
        InstanceSearchUpdate::list({{"Lumivane 0000BEEF", InstanceEndpoint::address("127.0.0.1", 45123)}}));
    EXPECT_FALSE(InstanceList::partShown(shown.list.searchNotice()));
    // The same name and endpoint came in both updates, so the instance must still be one row and
    // not be listed twice.
    EXPECT_EQ(shown.list.rows().size(), 1u);
}

TEST_F(InstanceListTest, RowsShowTheirStateAndTheirButtonsWork) {
    // The file exists and its mode is 0600, so it is the content that fails here. That brings up
    // the warning checked below, where a missing file would be a different case.
    TestSupport::writeFile(rig.keyFile, "not a key\n", 0600);
    // Five hours are 18'000 seconds, so this is 1'799'982'000. The first two instances share it as
    // their start time.
    const double started = 1'800'000'000.0 - 5 * 3600;
    auto capturing = statusNamed("Lumivane 1", "studio", started);
    capturing.hostApp = "Editor";
    capturing.projectFolder = "/home/me/code/app";
    capturing.rows = 12345;
    auto one = rig.net.add("10.0.0.1:4000", capturing);
    // Holds the answer to an action back for 300 ms, long enough to look at the busy row before
    // the request ends.
    one->actionDelay = 300ms;
    auto idle = statusNamed("Lumivane 2", "studio", started);
    // Not capturing is what gives this row the pause symbol and a disabled Stop Capture button.
    idle.capturing = false;
    idle.keptAlive = true;
    rig.net.add("10.0.0.2:4000", idle);
    // Accepts only a key that this test saves nowhere, so the row ends up locked.
    rig.net.add("10.0.0.3:4000", statusNamed("Lumivane 3"), {keyOf(0x0D)});
    rig.net.add("10.0.0.4:4000", statusNamed("Lumivane 4"))->connectError = InstanceError::unreachable("No route");
    // The own key file is unreadable: open the instances with a key from the keyring.
    InstanceKeychain("test.instance-key", rig.secrets).save(keyOf(0x01), "studio");
    for (int i = 1; i <= 2; ++i) rig.net.instances["10.0.0." + std::to_string(i) + ":4000"]->keys = {keyOf(0x01)};
    rig.settings.setText(InstanceDirectory::addressesKey,
                         R"([{"host":"10.0.0.1","port":4000},{"host":"10.0.0.2","port":4000},)"
                         R"({"host":"10.0.0.3","port":4000},{"host":"10.0.0.4","port":4000}])");
    auto directory = rig.make(searchOff());
    // Declared before the list, whose open callback holds a reference to it and so must not
    // outlive it.
    std::vector<InstanceOrigin> opened;
    Shown shown(ListTesting::listSetup(*directory, [&](const InstanceAttachment& a) { opened.push_back(a.origin); }),
                clipboard);
    // Waits until all four instances have reached their final state: two with a status, one
    // locked, one unreachable. Symbols and buttons follow that state, so looking at a row earlier
    // could find the wrong ones.
    ASSERT_TRUE(settle([&] {
        return shown.list.rows().size() == 4 && directory->entry(addressOrigin("10.0.0.1", 4000))->status &&
               directory->entry(addressOrigin("10.0.0.2", 4000))->status &&
               directory->entry(addressOrigin("10.0.0.3", 4000))->link.kind == Kind::locked &&
               directory->entry(addressOrigin("10.0.0.4", 4000))->link.kind == Kind::unreachable;
    }));
    EXPECT_TRUE(InstanceList::partShown(shown.list.ownKeyWarning()));
    EXPECT_TRUE(shown.list.ownKeyWarning()->text().endsWith(QString::fromStdString(rig.keyFile)));
    EXPECT_FALSE(shown.list.emptyCard());

    auto* first = shown.row(addressOrigin("10.0.0.1", 4000));
    auto* second = shown.row(addressOrigin("10.0.0.2", 4000));
    auto* locked = shown.row(addressOrigin("10.0.0.3", 4000));
    auto* gone = shown.row(addressOrigin("10.0.0.4", 4000));
    ASSERT_TRUE(first && second && locked && gone);
    EXPECT_EQ(first->symbol(), "antenna.radiowaves.left.and.right");
    EXPECT_EQ(second->symbol(), "pause.circle");
    EXPECT_EQ(locked->symbol(), "lock");
    EXPECT_EQ(gone->symbol(), "exclamationmark.triangle");
    ASSERT_TRUE(second->button("Restart…"));
    // A paused instance keeps the Stop Capture button, disabled, instead of dropping it from the
    // bar.
    EXPECT_FALSE(second->button("Stop Capture")->isEnabled());
    EXPECT_TRUE(locked->button("Enter Key…"));
    EXPECT_TRUE(gone->button("Forget"));
    // An instance that cannot be reached can take no action, so Forget, which changes only the
    // saved addresses, is the one button left.
    EXPECT_EQ(gone->buttons().size(), 1u);

    // A double click opens a connected row.
    QTest::mouseDClick(first, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<InstanceOrigin>{addressOrigin("10.0.0.1", 4000)});

    // Stop Capture: the bar is disabled with its progress shown while the request is on its way.
    QTest::mouseClick(first->button("Stop Capture"), Qt::LeftButton);
    // Catches the row within the 300 ms delay. The checks up to the next settle hold only while
    // that request is in flight.
    ASSERT_TRUE(settle([&] { return first->entry().busy; }));
    EXPECT_TRUE(first->progressShown());
    for (auto* button : first->buttons()) EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    // The earlier double click left one entry in opened; this one must not add a second.
    QTest::mouseDClick(first, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 1u) << "a busy row does not open";
    shown.picture("instance-list-rows");
    ASSERT_TRUE(settle([&] { return !first->entry().busy; }));
    EXPECT_EQ(one->stops, 1);
    EXPECT_FALSE(first->progressShown());

    // A failed action shows its problem under the texts.
    one->actionError = InstanceError::timeout();
    one->actionDelay = 0ms;
    // Quit does nothing by itself: it raises the alert, and only the confirm button sends the
    // request that then times out.
    QTest::mouseClick(first->button("Quit…"), Qt::LeftButton);
    ASSERT_TRUE(shown.list.quitAlert());
    QTest::mouseClick(&shown.list.quitAlert()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return first->entry().problem.has_value(); }));
    EXPECT_TRUE(InstanceList::partShown(&first->problemLabel()));
    EXPECT_EQ(first->problemLabel().text(), "The instance did not answer.");

    // Forget takes the address off the list; the row goes.
    QTest::mouseClick(gone->button("Forget"), Qt::LeftButton);
    EXPECT_TRUE(settle([&] { return shown.list.rows().size() == 3; }));
    // Looked up again by origin, because the pointer in gone may no longer be valid once its row
    // has been removed.
    EXPECT_FALSE(shown.row(addressOrigin("10.0.0.4", 4000)));
    // Read back from the saved addresses: forgetting has to remove the entry there too, or it
    // would return with the next directory.
    EXPECT_EQ(directory->loadAddresses().size(), 3u);
}

TEST_F(InstanceListTest, ALongTitleOrFolderStaysOnOneLineAndNeverWidensTheList) {
    auto status = statusNamed("Lumivane 1");
    status.hostApp = std::string(InstanceRowText::nameLength, 'E');
    // A path of 605 characters with no space in it, far wider than the 520 pixels of the list.
    status.projectFolder = "/srv/" + std::string(600, 'f');
    rig.net.add("10.0.0.1:4000", status);
    rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"10.0.0.1","port":4000}])");
    auto directory = rig.make(searchOff());
    Shown shown(ListTesting::listSetup(*directory), clipboard);
    ASSERT_TRUE(settle([&] { return shown.list.rows().size() == 1 && shown.list.rows()[0]->entry().status; }));
    auto* row = shown.list.rows()[0];
    // Checks the label's text, not what is drawn: shortening a title to fit the row must not cut
    // the stored 80 characters.
    EXPECT_EQ(row->titleLabel().text().size(), 80) << "the label keeps the whole title";
    // If a label asked for its full text width, the minimum would grow past 520 and the window
    // could not be kept at its usual size.
    EXPECT_LT(shown.list.minimumSizeHint().width(), 520);
    const int line = row->titleLabel().fontMetrics().height();
    // The 2 pixels allow for small differences in how a label reports its height. A wrapped second
    // line would add about a whole line and fail.
    EXPECT_LE(row->titleLabel().sizeHint().height(), line + 2);
    EXPECT_LE(row->folderLabel().sizeHint().height(), line + 2);
    // The row cannot show the whole folder, so the tool tip has to carry it in full.
    EXPECT_EQ(row->folderLabel().toolTip().toStdString(), status.projectFolder);
}

TEST_F(InstanceListTest, AddByAddressAddsARow) {
    rig.net.add("10.0.0.9:4000", statusNamed("Lumivane 9"));
    auto directory = rig.make(searchOff());
    Shown shown(ListTesting::listSetup(*directory), clipboard);
    EXPECT_TRUE(shown.list.rows().empty());
    QTest::mouseClick(&shown.list.addButton(), Qt::LeftButton);
    auto* sheet = shown.list.addressSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->addButton().isEnabled());
    QTest::keyClicks(&sheet->hostField(), " 10.0.0.9 ");
    // A host without a port is not enough; the button turns on only after the port is typed too.
    EXPECT_FALSE(sheet->addButton().isEnabled());
    QTest::keyClicks(&sheet->portField(), "4000");
    EXPECT_TRUE(sheet->addButton().isEnabled());
    AppTestSupport::saveScreenshot(*sheet, "instance-address-sheet");
    QTest::mouseClick(&sheet->addButton(), Qt::LeftButton);
    EXPECT_TRUE(settle([&] { return !shown.list.addressSheet(); })) << "the sheet closes";
    EXPECT_FALSE(shown.list.model().addingAddress());
    // Fatal, because the following lines read rows()[0].
    ASSERT_EQ(shown.list.rows().size(), 1u);
    EXPECT_EQ(shown.list.rows()[0]->entry().id, addressOrigin("10.0.0.9", 4000));
    EXPECT_TRUE(settle([&] { return shown.list.rows()[0]->entry().link.kind == Kind::connected; }));

    // Escape closes a new, empty sheet without adding anything.
    QTest::mouseClick(&shown.list.addButton(), Qt::LeftButton);
    ASSERT_TRUE(shown.list.addressSheet());
    EXPECT_TRUE(shown.list.addressSheet()->hostField().text().isEmpty()) << "a new sheet starts empty";
    // Sent to the field, not to the sheet, so the key has to work from where the user is typing.
    QTest::keyClick(&shown.list.addressSheet()->hostField(), Qt::Key_Escape);
    EXPECT_TRUE(settle([&] { return !shown.list.addressSheet(); }));
    EXPECT_EQ(shown.list.rows().size(), 1u);
}

TEST_F(InstanceListTest, QuitConfirmedQuitsTheInstance) {
    auto status = statusNamed("Lumivane 7");
    status.hostApp = "Editor";
    status.projectFolder = "/home/me/code/app";
    status.rows = 12345;
    auto instance = rig.net.add("10.0.0.7:4000", status);
    rig.settings.setText(InstanceDirectory::addressesKey, R"([{"host":"10.0.0.7","port":4000}])");
    auto directory = rig.make(searchOff());
    Shown shown(ListTesting::listSetup(*directory), clipboard);
    const auto origin = addressOrigin("10.0.0.7", 4000);
    // The Quit button appears only once the instance has answered, so the wait covers the row and
    // the button together.
    ASSERT_TRUE(settle([&] { return shown.row(origin) && shown.row(origin)->button("Quit…"); }));

    QTest::mouseClick(shown.row(origin)->button("Quit…"), Qt::LeftButton);
    auto* alert = shown.list.quitAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Quit this instance?");
    EXPECT_EQ(alert->confirmButton().text(), "Quit Instance");
    EXPECT_TRUE(alert->informativeText().contains("loses Lumivane"));
    AppTestSupport::runFor(10ms);
    AppTestSupport::saveScreenshot(*alert, "instance-quit-alert");
    // Opening the alert must not have sent anything yet; the count is checked again after Cancel.
    EXPECT_EQ(instance->quits, 0);

    QTest::mouseClick(&alert->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(settle([&] { return !shown.list.quitAlert(); }));
    // The model has to let go of the pending quit as well as the alert closing, or the two would
    // disagree about what is being asked.
    EXPECT_FALSE(shown.list.model().quitting());
    EXPECT_EQ(instance->quits, 0);

    QTest::mouseClick(shown.row(origin)->button("Quit…"), Qt::LeftButton);
    ASSERT_TRUE(shown.list.quitAlert());
    QTest::mouseClick(&shown.list.quitAlert()->confirmButton(), Qt::LeftButton);
    // The directory marks a confirmed quit with a link kind of its own, apart from unreachable, so
    // an instance that was told to quit is not shown as a failure.
    EXPECT_TRUE(settle([&] { return directory->entry(origin)->link.kind == Kind::quit; }));
    EXPECT_EQ(instance->quits, 1);
    EXPECT_FALSE(shown.list.model().quitting());
    EXPECT_TRUE(settle([&] { return shown.row(origin)->buttons().size() == 1; })) << "a quit instance: only Forget";
}

TEST_F(InstanceListTest, AWrongKeyShowsItsSentenceAndTheRightKeyClosesTheSheet) {
    const auto key = keyOf(0x0D);
    addLockedInstance(key);
    auto directory = rig.make(searchOff());
    Shown shown(ListTesting::listSetup(*directory), clipboard);
    const auto origin = addressOrigin("10.0.0.7", 4000);
    auto* sheet = openKeySheet(shown, origin);
    ASSERT_TRUE(sheet);
    // Gives the newly opened sheet time to settle its focus before the focus is checked.
    AppTestSupport::runFor(10ms);
    EXPECT_EQ(sheet->focusWidget(), &sheet->keyField()) << "a key pasted at once goes into the field";
    EXPECT_EQ(sheet->keptLabel().text(), InstanceKeySheet::keptText);
    EXPECT_EQ(sheet->command().text(), "/opt/lumivane/bin/lumivane key");
    EXPECT_EQ(sheet->keyField().echoMode(), QLineEdit::Password);
    EXPECT_FALSE(sheet->unlockButton().isEnabled());
    EXPECT_FALSE(InstanceList::partShown(&sheet->problemLabel()));
    // A well-formed key that this instance does not accept. It gets past the sheet's own check of
    // the input, so the refusal comes from the try itself.
    QTest::keyClicks(&sheet->keyField(), QString::fromStdString(keyOf(0x0E).text()));
    QTest::keyClick(&sheet->keyField(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return InstanceList::partShown(&sheet->problemLabel()); }));
    EXPECT_EQ(sheet->problemLabel().text(),
              "That key does not open this instance. Use the key of the computer the instance runs on.");
    EXPECT_TRUE(shown.list.keySheet()) << "a failed try keeps the sheet open";
    AppTestSupport::runFor(10ms);
    AppTestSupport::saveScreenshot(*sheet, "instance-key-sheet");

    // Without this the right key would be typed after the wrong one still in the field, and the
    // two together would be tried.
    sheet->keyField().clear();
    QTest::keyClicks(&sheet->keyField(), QString::fromStdString(key.text()));
    QTest::mouseClick(&sheet->unlockButton(), Qt::LeftButton);
    EXPECT_TRUE(settle([&] { return !shown.list.keySheet(); })) << "the right key closes the sheet";
    EXPECT_FALSE(shown.list.model().unlocking());
    EXPECT_TRUE(settle([&] { return directory->entry(origin)->link.kind == Kind::connected; }));
    // One key is kept after two tries: the right one. The refused key must not have been stored.
    EXPECT_EQ(directory->otherKeys().size(), 1u);
}

TEST_F(InstanceListTest, AKeyTheKeyringCannotKeepIsUsedAndTheSheetSaysWhy) {
    const auto key = keyOf(0x0D);
    addLockedInstance(key);
    // From here on the fake keyring turns down saving, while the instance itself still accepts the
    // key. That separates using a key from keeping it.
    rig.secrets.refuses = true;
    auto directory = rig.make(searchOff());
    Shown shown(ListTesting::listSetup(*directory), clipboard);
    const auto origin = addressOrigin("10.0.0.7", 4000);
    auto* sheet = openKeySheet(shown, origin);
    ASSERT_TRUE(sheet);
    QTest::keyClicks(&sheet->keyField(), QString::fromStdString(key.text()));
    QTest::keyClick(&sheet->keyField(), Qt::Key_Return);
    // The key must open the instance even though it could not be saved, so connecting may not
    // depend on the keyring.
    EXPECT_TRUE(settle([&] { return directory->entry(origin)->link.kind == Kind::connected; }))
        << "the key serves this run";
    // Being connected does not yet mean the sheet has heard about the failed save, so that is
    // waited for separately.
    ASSERT_TRUE(settle([&] { return sheet->model().notKept().has_value(); }));
    // The promise to keep it gives way to what happened and why; the sheet stays until read.
    EXPECT_TRUE(shown.list.keySheet());
    EXPECT_EQ(sheet->keptLabel().text().toStdString(),
              InstanceKeySheetModel::notKeptText(DirectoryTesting::FakeSecretStore::refusal));
    EXPECT_NE(sheet->keptLabel().text().indexOf("there is no default keyring"), -1);
    // There is nothing left to cancel, so one button remains: the unlock button, now reading "OK",
    // which closes the sheet when clicked below.
    EXPECT_FALSE(InstanceList::partShown(&sheet->cancelButton()));
    EXPECT_EQ(sheet->unlockButton().text(), "OK");
    EXPECT_FALSE(InstanceList::partShown(&sheet->problemLabel()));
    AppTestSupport::runFor(10ms);
    AppTestSupport::saveScreenshot(*sheet, "instance-key-sheet-not-kept");
    // Changes the palette of the whole application, unlike the list's own palette in the test
    // without Avahi. No fatal check stands between here and the line that sets the light look
    // again, so later tests do not inherit the dark one.
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::dark));
    AppTestSupport::runFor(20ms);
    AppTestSupport::saveScreenshot(*sheet, "instance-key-sheet-not-kept-dark");
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
    QTest::mouseClick(&sheet->unlockButton(), Qt::LeftButton);
    EXPECT_TRUE(settle([&] { return !shown.list.keySheet(); }));
}

TEST_F(InstanceListTest, CancelDuringATryClosesTheSheetAndAGoodKeyIsStillUsed) {
    const auto key = keyOf(0x0D);
    addLockedInstance(key);
    auto directory = rig.make(searchOff());
    Shown shown(ListTesting::listSetup(*directory), clipboard);
    const auto origin = addressOrigin("10.0.0.7", 4000);
    auto* sheet = openKeySheet(shown, origin);
    ASSERT_TRUE(sheet);
    QTest::keyClicks(&sheet->keyField(), QString::fromStdString(key.text()));
    QTest::mouseClick(&sheet->unlockButton(), Qt::LeftButton);
    // Checked straight after the click, with no wait between, so the try is still under way here
    // and in the lines up to Escape.
    EXPECT_TRUE(sheet->progressShown());
    EXPECT_TRUE(sheet->cancelButton().isEnabled()) << "Cancel stays available during a try";
    QTest::keyClick(&sheet->keyField(), Qt::Key_Escape);
    // The model is done with the sheet as soon as Escape is pressed; the widget itself may take a
    // little longer to go, which is why the next check waits.
    EXPECT_FALSE(shown.list.model().unlocking()) << "closed at once";
    EXPECT_TRUE(settle([&] { return !shown.list.keySheet(); }));
    // Closing the sheet does not call the try back: the answer still reaches the directory, which
    // connects with the key.
    EXPECT_TRUE(settle([&] { return directory->entry(origin)->link.kind == Kind::connected; }))
        << "the try went on and its key is used";
    EXPECT_FALSE(shown.list.keySheet()) << "the late answer opens nothing";
}

TEST_F(InstanceListTest, EachControlOfTheSheetsShowsItsFocusAndEscapeFromAnyClosesThem) {
    addLockedInstance(keyOf(0x0D));
    auto directory = rig.make(searchOff());
    Shown shown(ListTesting::listSetup(*directory), clipboard);
    const auto origin = addressOrigin("10.0.0.7", 4000);
    // One sheet to go through: how to open it, giving null if that fails, and how to tell that it
    // is closed. Both calls are repeatable, since the sheet has to be opened afresh after Escape
    // has closed it.
    struct Sheet {
        const char* name;
        std::function<QWidget*()> open;
        std::function<bool()> closed;
    };
    // Each closed check asks for the widget to be gone and for the model to have dropped its
    // state, so a sheet that is merely hidden does not pass.
    const Sheet sheets[] = {
        {"address",
         [&]() -> QWidget* {
             QTest::mouseClick(&shown.list.addButton(), Qt::LeftButton);
             return shown.list.addressSheet();
         },
         [&] { return !shown.list.addressSheet() && !shown.list.model().addingAddress(); }},
        {"key", [&]() -> QWidget* { return openKeySheet(shown, origin); },
         [&] { return !shown.list.keySheet() && !shown.list.model().unlocking(); }},
    };
    for (const Sheet& sheet : sheets) {
        // Adds the sheet's name to a failure message, since both sheets run through the same
        // checks.
        SCOPED_TRACE(sheet.name);
        const auto round = KeyboardTesting::escapeFromEveryStop(sheet.open, sheet.closed);
        // Guards the two checks after it: with no stops visited, their strings would be empty and
        // prove nothing.
        EXPECT_GE(round.stops, 3u) << "a field, Cancel and the default button";
        EXPECT_EQ(round.unmarked, "") << "each stop shows the focus";
        EXPECT_EQ(round.leftOpen, "") << "Escape closes the sheet from each stop";
    }
    // The one row is the locked instance from the setup. Leaving either sheet with Escape must not
    // add an address.
    EXPECT_EQ(shown.list.rows().size(), 1u) << "nothing added";
}

TEST_F(InstanceListTest, TwoListsAreTwoWatchersAndTheSwitchFollowsTheDirectory) {
    auto directory = rig.make();
    // Held by pointer so that each list can be destroyed in the middle of the test and the watcher
    // count checked right after.
    auto first = std::make_unique<Shown>(ListTesting::listSetup(*directory), clipboard);
    auto second = std::make_unique<Shown>(ListTesting::listSetup(*directory), clipboard);
    EXPECT_EQ(directory->watchers(), 2);
    // Two lists but one entry: they share the directory's search. The entry is false because the
    // network is not yet included.
    ASSERT_TRUE(settle([&] { return rig.search.asked == std::vector<bool>{false}; }));
    // A hidden list stops watching though it still exists. The second list still watches, so the
    // search goes on looking.
    first->list.hide();
    EXPECT_EQ(directory->watchers(), 1);
    EXPECT_EQ(directory->search(), InstanceDirectory::Search::looking);
    first->list.show();
    EXPECT_EQ(directory->watchers(), 2);
    // Destroying a list that is on show must also give up its watch, without a hide first.
    first.reset();
    EXPECT_EQ(directory->watchers(), 1);

    second->list.networkSwitch().click();
    EXPECT_TRUE(directory->searchesNetwork());
    // Exactly one more entry, now true. Hiding, showing and destroying the first list must not
    // have started searches of their own, or the record would be longer.
    EXPECT_TRUE(settle([&] {
        return rig.search.asked == std::vector<bool>{false, true};
    })) << "the search starts again over the network";
    // The other direction: a change made in the directory itself has to reach the switch without a
    // click.
    directory->setSearchesNetwork(false);
    EXPECT_FALSE(second->list.networkSwitch().isChecked());
    second.reset();
    // With the last list gone no watcher may be left behind.
    EXPECT_EQ(directory->watchers(), 0);
}

}  // namespace instance_list_test

// ctest-labels: threaded
// The head-unit source picker: its model's picks and refreshes, and the popup offscreen over a
// device store that asks a stand-in adb server (or no server at all).
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "AndroidTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Support/PeerProcess.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/AutomotiveSourcePicker.hpp"
#include "Sources/AutomotiveSourcePickerModel.hpp"
#include "Widgets/InstantPopover.hpp"
#include "Widgets/SegmentButton.hpp"
#include "Widgets/SourceListPopup.hpp"

namespace automotive_source_picker_test {

namespace {

using namespace std::chrono_literals;
using ADBTransport::Device;
using AndroidTesting::FakeADBServer;
using AppTestSupport::runFor;
using AppTestSupport::runUntil;
using Model = AutomotiveSourcePickerModel;
using SourceListPopup::Row;

// Two ready devices and one offline. The order matters: the model test picks from the store's list
// by index, 1 for the phone and 2 for the offline emulator.
const std::string devices = "emulator-5554 device product:sdk_car_x86_64 model:sdk_gcar_x86_64 device:emulator_car\n"
                            "R58M123 device usb:1-1 product:beyond model:SM_G973F device:beyond\n"
                            "emulator-5556 offline\n";

TEST(AutomotiveSourcePickerModelTest, EveryOpeningRefreshesOnceAndPicksCloseThePopup) {
    FakeADBServer adb(devices);
    // With the gate closed, the listing started by the first opening is still running when
    // refreshAndroid is called again.
    adb.listingGate.close();
    AndroidDeviceStore store("127.0.0.1", adb.port());
    Model model(store);
    std::vector<std::string> picked;
    model.setOnSelectAndroid([&](const std::string& serial) { picked.push_back(serial); });
    std::vector<std::string> dlts;
    model.setOnSelectDLT([&](const DLTConnection& connection) { dlts.push_back(connection.id()); });
    bool presentedWhenAdding = true;
    // The callback notes whether the popup is still open at the moment it runs. The flag starts as
    // true, so the check at the end also fails if the callback is never called.
    model.setOnAddDLT([&] { presentedWhenAdding = model.presented(); });

    model.toggle();
    EXPECT_TRUE(model.presented());
    ASSERT_TRUE(runUntil([&] { return adb.listingGate.arrived() == 1; }));
    model.refreshAndroid();  // during the listing: nothing more
    EXPECT_EQ(model.androidNote(), QString(Model::lookingText));
    adb.listingGate.open();
    ASSERT_TRUE(runUntil([&] { return !store.isRefreshing(); }, 10s));
    EXPECT_EQ(adb.listings(), 1);
    // With devices to show, the note goes away entirely and does not turn into an empty text.
    EXPECT_EQ(model.androidNote(), std::nullopt);

    model.toggle();
    EXPECT_FALSE(model.presented());
    // Time for a listing wrongly started by closing to reach the server.
    runFor(100ms);
    EXPECT_EQ(adb.listings(), 1) << "closing lists nothing";
    model.toggle();
    ASSERT_TRUE(runUntil([&] { return !store.isRefreshing(); }, 10s));
    EXPECT_EQ(adb.listings(), 2) << "reopening lists again";

    // A device that is not ready is refused by the model itself: no callback runs and the popup
    // stays open. The disabled row in the popup is a second barrier, not the only one.
    model.selectAndroid(store.devices()[2]);  // offline
    EXPECT_TRUE(picked.empty());
    EXPECT_TRUE(model.presented());
    model.selectAndroid(store.devices()[1]);
    EXPECT_EQ(picked, (std::vector<std::string>{"R58M123"}));
    EXPECT_FALSE(model.presented());

    // The pick before has closed the popup, so it is opened again; otherwise the closing by the
    // next pick could not be seen.
    model.setPresented(true);
    model.selectDLT({"10.0.0.2", 3490});
    EXPECT_EQ(dlts, (std::vector<std::string>{"10.0.0.2:3490"}));
    EXPECT_FALSE(model.presented());
    model.setPresented(true);
    model.addDLT();
    EXPECT_FALSE(presentedWhenAdding) << "the popup closes before the connect sheet is asked for";
}

TEST(AutomotiveSourcePickerModelTest, RowsMarkTheActiveSourceAndTheHeightFollowsTheContentUpToTheLimit) {
    // Nothing is refreshed in this test, so the port is never contacted and no server is needed.
    AndroidDeviceStore store("127.0.0.1", 9);
    Model model(store);
    model.setActiveDLT(DLTConnection{"10.0.0.2", 3490});
    EXPECT_EQ(Model::dltTitle({"10.0.0.2", 3490}), "10.0.0.2:3490");
    EXPECT_TRUE(model.isActive({"10.0.0.2", 3490}));
    // Host and port must both match in full: the same host with another port is not active, nor is
    // a host that merely begins with the active one.
    EXPECT_FALSE(model.isActive({"10.0.0.2", 3491}));
    EXPECT_FALSE(model.isActive({"10.0.0.20", 3490}));

    model.setActiveAndroidSerial("R58M123");
    // The title is the model, or the serial where there is none. The state is shown only when it
    // is not "device", and then the row is also disabled. For 9A9A that gives the title "Pixel",
    // the note "unauthorized", the cable icon and no pick. The emulator serials get the display
    // icon.
    const struct {
        Device device;
        Model::AndroidRow row;
    } cases[] = {
        {{"R58M123", "device", "beyond", "SM_G973F", {}}, {"SM_G973F", true, std::nullopt, "cable.connector", true}},
        {{"emulator-5554", "device", {}, {}, {}}, {"emulator-5554", false, std::nullopt, "display", true}},
        {{"emulator-5556", "offline", {}, {}, {}}, {"emulator-5556", false, QString("offline"), "display", false}},
        {{"9A9A", "unauthorized", {}, "Pixel", {}},
         {"Pixel", false, QString("unauthorized"), "cable.connector", false}},
    };
    for (const auto& c : cases) EXPECT_EQ(model.androidRow(c.device), c.row) << c.device.serial;

    EXPECT_EQ(model.contentHeight(), 200);
    EXPECT_EQ(model.popupHeight(), 200) << "until the content has been measured";
    // 180.5 becomes 181, because cutting it to 180 would leave the content half a pixel too tall
    // for its popup. 900 is held at the limit of 440.
    model.setContentHeight(180.5);
    EXPECT_EQ(model.popupHeight(), 181);
    model.setContentHeight(900);
    EXPECT_EQ(model.popupHeight(), 440);
}

class AutomotiveSourcePickerTest : public ::testing::Test {
protected:
    // Call this once per test, as a widget takes only one layout. The layout makes the window the
    // picker's parent, so the window deletes it and the raw pointer needs no cleanup.
    void place(Model& model) {
        window.resize(420, 60);
        auto* layout = new QVBoxLayout(&window);
        picker = new AutomotiveSourcePicker(model);
        // The alignment keeps the picker at its own size in the corner; without it the layout
        // would stretch it across the window.
        layout->addWidget(picker, 0, Qt::AlignLeft | Qt::AlignTop);
        window.show();
        // Clicks and screenshots need a window that is really on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Asks the popup widget itself, which may not exist before the first opening. This can differ
    // for a moment from the model's presented().
    bool open() const { return picker->popover().popup() != nullptr && picker->popover().popup()->isVisible(); }
    // The visible texts in the order of the list's children, not by their position on screen. Rows
    // get the prefix "row " so that a title is not taken for a plain label; widgets of other kinds
    // are left out. Before the list exists the result is empty.
    std::vector<QString> texts() const {
        std::vector<QString> out;
        if (!picker->list()) return out;
        for (QWidget* child : picker->list()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible()) continue;
            if (auto* row = qobject_cast<Row*>(child)) out.push_back("row " + row->title());
            else if (auto* label = qobject_cast<QLabel*>(child)) out.push_back(label->text());
        }
        return out;
    }
    // Null when there is no list yet or no row has the title, so tests wait for a row before they
    // use it. Unlike texts(), this also searches nested children and finds hidden rows.
    Row* row(const QString& title) const {
        if (!picker->list()) return nullptr;
        for (Row* r : picker->list()->findChildren<Row*>())
            if (r->title() == title) return r;
        return nullptr;
    }

    QWidget window;
    AutomotiveSourcePicker* picker = nullptr;
};

TEST_F(AutomotiveSourcePickerTest, WithoutServersOrAnAdbServerBothSectionsSaySo) {
    const uint16_t nobody = TestSupport::freeLoopbackPort();
    AndroidDeviceStore store("127.0.0.1", nobody);
    Model model(store);
    place(model);
    EXPECT_EQ(picker->button().text(), "Automotive Head Unit");
    EXPECT_EQ(picker->button().toolTip(), "Automotive head unit — connect to a DLT server or an Android/AAOS device");
    // Measured before a colour is set, as the base for the two comparisons that follow.
    const int plainWidth = picker->button().sizeHint().width();
    model.setStatusColor(AndroidLogcatSource::statusColour(nullptr));
    EXPECT_EQ(picker->button().sizeHint().width(), plainWidth + 13) << "the dot and its gap";
    model.setStatusColor(std::nullopt);
    EXPECT_EQ(picker->button().sizeHint().width(), plainWidth);

    QTest::mouseClick(&picker->button(), Qt::LeftButton);
    ASSERT_TRUE(open());
    ASSERT_TRUE(runUntil([&] { return !store.isRefreshing(); }, 10s));
    // The transport's message, without the Markdown marks it carries for the tool.
    const QString notListening = QString::fromStdString(*store.lastError()).remove('`');
    ASSERT_TRUE(notListening.contains("run adb start-server")) << notListening.toStdString();
    // The store's listing can be over before the popup has taken up the new text, so the list is
    // polled for it.
    ASSERT_TRUE(runUntil([&] {
        const auto shown = texts();
        return std::find(shown.begin(), shown.end(), notListening) != shown.end();
    })) << notListening.toStdString();
    const auto shown = texts();
    EXPECT_EQ(shown.front(), "DLT Servers");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "No saved servers yet."), shown.end());
    EXPECT_NE(picker->list()->findChild<QToolButton*>(), nullptr);
    // Time for the layout to measure the new content; the heights below compare the scroll area
    // with the model's result of that measuring.
    runFor(50ms);
    EXPECT_LT(picker->popover().popup()->height(), 440);
    EXPECT_EQ(picker->scrollArea()->height(), model.popupHeight());
    EXPECT_EQ(picker->scrollArea()->verticalScrollBar()->maximum(), 0) << "content that fits does not scroll";
    EXPECT_EQ(picker->popover().popup()->width(), 320);
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "automotive-picker-empty");
}

TEST_F(AutomotiveSourcePickerTest, DevicesAndServersAreRowsAndAPickHandsTheSerialBack) {
    FakeADBServer adb(devices);
    AndroidDeviceStore store("127.0.0.1", adb.port());
    Model model(store);
    // Both servers use the same port, so only the host can decide which row is selected.
    model.setDltConnections({{"10.0.0.2", 3490}, {"ecu.local", 3490}});
    model.setActiveDLT(DLTConnection{"10.0.0.2", 3490});
    model.setStatusColor(AndroidLogcatSource::statusColour(nullptr));
    std::vector<std::string> picked;
    model.setOnSelectAndroid([&](const std::string& serial) { picked.push_back(serial); });
    place(model);
    AppTestSupport::saveScreenshot(window, "automotive-picker-button");

    QTest::mouseClick(&picker->button(), Qt::LeftButton);
    ASSERT_TRUE(open());
    // The devices come with the listing, after the popup has opened. Rows are looked up by model
    // name, since that is the title when there is one.
    ASSERT_TRUE(runUntil([&] { return row("SM_G973F") != nullptr; }, 10s));
    runFor(50ms);
    EXPECT_TRUE(row("10.0.0.2:3490")->isSelected());
    EXPECT_FALSE(row("ecu.local:3490")->isSelected());
    EXPECT_EQ(row("emulator-5556")->trailing(), "offline");
    EXPECT_FALSE(row("emulator-5556")->isEnabled());
    EXPECT_EQ(picker->scrollArea()->height(), model.popupHeight());
    EXPECT_LT(model.popupHeight(), 440);
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "automotive-picker-devices");

    QTest::mouseClick(row("emulator-5556"), Qt::LeftButton);
    EXPECT_TRUE(picked.empty());
    QTest::mouseClick(row("sdk_gcar_x86_64"), Qt::LeftButton);
    // The row is titled with the model, but the callback gets the serial. Exactly one entry also
    // shows that the click on the offline row handed over nothing.
    EXPECT_EQ(picked, (std::vector<std::string>{"emulator-5554"}));
    EXPECT_FALSE(model.presented());
    // The model closes at once, while the popup widget may take longer to hide, hence the wait.
    EXPECT_TRUE(runUntil([&] { return !open(); }));
}

TEST_F(AutomotiveSourcePickerTest, ContentTallerThanTheLimitScrollsInsideIt) {
    std::string many;
    // Serials run in steps of two from emulator-5554 to emulator-5576 and models from car_0 to
    // car_11. With the ten servers below that makes 22 rows, enough to pass the limit.
    for (int i = 0; i < 12; ++i) many += fmt::format("emulator-{} device model:car_{}\n", 5554 + 2 * i, i);
    FakeADBServer adb(many);
    AndroidDeviceStore store("127.0.0.1", adb.port());
    Model model(store);
    std::vector<DLTConnection> servers;
    for (int i = 0; i < 10; ++i) servers.push_back({fmt::format("10.0.0.{}", i + 1), 3490});
    model.setDltConnections(servers);
    place(model);
    QTest::mouseClick(&picker->button(), Qt::LeftButton);
    ASSERT_TRUE(open());
    // The last device of the listing, so the full list is there before anything is measured.
    ASSERT_TRUE(runUntil([&] { return row("car_11") != nullptr; }, 10s));
    runFor(50ms);
    // The model keeps the full content height and only the scroll area is held at 440; the
    // difference is what the scroll bar has to cover.
    EXPECT_GT(model.contentHeight(), 440);
    EXPECT_EQ(picker->scrollArea()->height(), 440);
    EXPECT_GT(picker->scrollArea()->verticalScrollBar()->maximum(), 0);
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "automotive-picker-scrolling");
    picker->scrollArea()->verticalScrollBar()->setValue(picker->scrollArea()->verticalScrollBar()->maximum());
    runFor(50ms);
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "automotive-picker-scrolled");
}

}  // namespace

}  // namespace automotive_source_picker_test

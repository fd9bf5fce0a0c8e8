// ctest-labels: threaded
// The Android connect sheet over a device store that asks a stand-in adb server.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "AndroidTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Support/PeerProcess.hpp"
#include "Sources/AndroidConnectView.hpp"
#include "Sources/AndroidDeviceStore.hpp"

namespace android_connect_view_test {

namespace {

using ADBTransport::Device;
using AndroidTesting::FakeADBServer;
using AppTestSupport::runUntil;
using RowText = AndroidConnectView::RowText;

// Ties a store aimed at a loopback port to a view whose two callbacks only record what they were
// given. Member order matters: the view is built from the store and its callbacks write to
// connects and cancels, so it is declared last, to be constructed after them and destroyed before
// them. The callbacks capture this, so a Sheet has to stay where it was built.
struct Sheet {
    explicit Sheet(uint16_t port)
        : store("127.0.0.1", port),
          view(
              store, [this](const std::string& serial) { connects.push_back(serial); }, [this] { ++cancels; }) {}
    AndroidDeviceStore store;
    std::vector<std::string> connects;
    int cancels = 0;
    AndroidConnectView view;

    // Yields false when a listing is still running after ten seconds. Callers assert on it,
    // because checks made during a listing would read an unfinished state.
    bool idle() {
        return runUntil([&] { return !store.isRefreshing(); }, std::chrono::seconds(10));
    }
};

TEST(AndroidConnectViewTest, ARowShowsTheModelOrSerialAndIsReadyOnlyInTheDeviceState) {
    // With a model, the model is the title and the serial moves to the second text; without one,
    // the serial is the title and the product, possibly empty, comes second. The emulator- serials
    // get the display icon, the others the cable. The last case pins that the state match is
    // case-sensitive: "Device" is not ready.
    const struct {
        Device device;
        RowText expected;
    } cases[] = {
        {{"R58M123", "device", "beyond", "SM_G973F", "beyond"},
         {"SM_G973F", "R58M123", "cable.connector", true, "Stream logcat from R58M123"}},
        {{"0123ABCD", "device", "sdk_phone", {}, {}},
         {"0123ABCD", "sdk_phone", "cable.connector", true, "Stream logcat from 0123ABCD"}},
        {{"emulator-5554", "offline", {}, {}, {}},
         {"emulator-5554", "", "display", false, "emulator-5554 is offline — not ready to stream"}},
        {{"emulator-5556", "Device", {}, "sdk_car", {}},
         {"sdk_car", "emulator-5556", "display", false, "emulator-5556 is Device — not ready to stream"}},
    };
    for (const auto& c : cases) EXPECT_EQ(AndroidConnectView::rowText(c.device), c.expected) << c.device.serial;
}

TEST(AndroidConnectViewTest, WithoutAServerTheSheetShowsTheTransportsMessageAndNoRows) {
    const uint16_t nobody = TestSupport::freeLoopbackPort();
    Sheet sheet(nobody);
    sheet.view.open();
    // Checked before any waiting, so open() itself has to start the listing.
    EXPECT_TRUE(sheet.store.isRefreshing()) << "showing the sheet asks for a listing";
    ASSERT_TRUE(sheet.idle());
    EXPECT_EQ(sheet.view.areaText().toStdString(),
              fmt::format("No adb server is listening on 127.0.0.1:{}. Start an Android emulator (Android Studio "
                          "launches the adb server automatically), or run adb start-server.",
                          nobody))
        << "the transport's message without the Markdown marks it has for the tool";
    EXPECT_TRUE(sheet.view.deviceRows().empty());
    AppTestSupport::runFor(std::chrono::milliseconds(50));
    AppTestSupport::saveScreenshot(sheet.view, "android-connect-error");
}

TEST(AndroidConnectViewTest, AServerWithoutDevicesShowsLookingThenNoDevices) {
    FakeADBServer adb("");
    // Closed before the sheet opens, so the listing cannot finish before the looking text is
    // checked.
    adb.listingGate.close();
    Sheet sheet(adb.port());
    sheet.view.open();
    EXPECT_EQ(sheet.view.areaText(), AndroidConnectView::lookingText);
    AppTestSupport::saveScreenshot(sheet.view, "android-connect-looking");
    // Has to come before idle(), which would otherwise wait out its ten seconds.
    adb.listingGate.open();
    ASSERT_TRUE(sheet.idle());
    EXPECT_EQ(sheet.view.areaText(), "No devices found. Start an AAOS emulator, then Refresh.");
    AppTestSupport::runFor(std::chrono::milliseconds(50));
    AppTestSupport::saveScreenshot(sheet.view, "android-connect-empty");
}

TEST(AndroidConnectViewTest, AReadyRowConnectsANotReadyRowIsDisabledAndEscapeCancels) {
    // Two ready devices and one offline, whose line carries no product or model.
    FakeADBServer adb("R58M123 device usb:1-1 product:beyond model:SM_G973F device:beyond\n"
                      "emulator-5554 device product:sdk_car_x86_64 model:sdk_gcar_x86_64 device:emulator_car\n"
                      "emulator-5556 offline\n");
    Sheet sheet(adb.port());
    sheet.view.open();
    ASSERT_TRUE(sheet.idle());
    const auto rows = sheet.view.deviceRows();
    // Asserted rather than expected, since the code below indexes up to rows[2].
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(sheet.view.areaText().isEmpty());
    EXPECT_TRUE(rows[0]->isEnabled());
    EXPECT_EQ(rows[0]->toolTip(), "Stream logcat from R58M123");
    EXPECT_FALSE(rows[2]->isEnabled());
    EXPECT_EQ(rows[2]->toolTip(), "emulator-5556 is offline — not ready to stream");
    AppTestSupport::runFor(std::chrono::milliseconds(50));
    AppTestSupport::saveScreenshot(sheet.view, "android-connect-devices");

    QTest::mouseClick(rows[2], Qt::LeftButton);
    EXPECT_TRUE(sheet.connects.empty()) << "a row that is not ready connects nothing";
    QTest::mouseClick(rows[1], Qt::LeftButton);
    // Comparing the whole vector shows that one click gives one connect, and that it passes the
    // serial although this device has a model.
    EXPECT_EQ(sheet.connects, (std::vector<std::string>{"emulator-5554"}));

    // The refresh button lists again; the rows stay while it runs.
    sheet.view.refreshButton().click();
    EXPECT_EQ(sheet.view.deviceRows().size(), 3u);
    ASSERT_TRUE(sheet.idle());
    // One listing from open() and one from the refresh click; clicking rows added none.
    EXPECT_EQ(adb.listings(), 2);

    QTest::keyClick(&sheet.view, Qt::Key_Escape);
    EXPECT_EQ(sheet.cancels, 1);
    // The cancel callback only counts, so the same sheet can be cancelled again: Escape made it 1,
    // the button makes it 2.
    sheet.view.cancelButton().click();
    EXPECT_EQ(sheet.cancels, 2);
    // Still the single connect from rows[1]; refreshing and cancelling added none.
    EXPECT_TRUE(sheet.connects.size() == 1);
}

}  // namespace

}  // namespace android_connect_view_test

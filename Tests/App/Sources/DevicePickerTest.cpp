// The source picker on screen (offscreen): the button, the popup's rows, filter and note, a
// pick, and the three pictures under screenshots/.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"
#include "TestSupport/FakeTime.hpp"
#include "Sources/DevicePicker.hpp"
#include "Sources/DevicePickerModel.hpp"
#include "Sources/SourceDiscovery.hpp"
#include "Widgets/InstantPopover.hpp"
#include "Widgets/SegmentButton.hpp"
#include "Widgets/SourceListPopup.hpp"

namespace device_picker_test {

namespace {

using namespace std::chrono_literals;
using SourceListPopup::Row;
using Kind = SourceRef::Kind;

class DevicePickerTest : public ::testing::Test {
protected:
    // The window has to be on screen before a test clicks in it. The wait is checked with
    // EXPECT_TRUE because the ASSERT macros return from the function, which a constructor does not
    // allow.
    DevicePickerTest() {
        window.resize(480, 60);
        auto* layout = new QVBoxLayout(&window);
        picker = new DevicePicker(model, DevicePicker::defaultPopoverSize, nullptr, clock);
        // The layout hands the picker to the window as its child, so the window deletes it and the
        // fixture keeps a plain pointer.
        layout->addWidget(picker, 0, Qt::AlignLeft | Qt::AlignTop);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Clicks the button and waits until both the popup and its list exist, so the helpers below
    // can use the list. It gives false when they do not come in time, which is why callers wrap it
    // in ASSERT_TRUE.
    bool open() {
        QTest::mouseClick(&picker->button(), Qt::LeftButton);
        return AppTestSupport::runUntil(
            [&] { return picker->popover().popup() != nullptr && picker->list() != nullptr; });
    }
    // The list's widgets are headers and rows mixed; the cast keeps the rows alone, in the order
    // shown. Without a list, as when no popup is open, the result is empty.
    std::vector<Row*> rows() const {
        std::vector<Row*> out;
        if (picker->list() == nullptr) return out;
        for (QWidget* widget : picker->list()->rows())
            if (auto* row = qobject_cast<Row*>(widget)) out.push_back(row);
        return out;
    }
    // Reads the widgets in the notation of the model's test, with "# " in front of a header. A
    // widget that is neither a row nor a label is passed over.
    std::vector<QString> shown() const {
        std::vector<QString> out;
        if (picker->list() == nullptr) return out;
        for (QWidget* widget : picker->list()->rows()) {
            if (auto* row = qobject_cast<Row*>(widget)) out.push_back(row->title());
            else if (auto* header = qobject_cast<QLabel*>(widget)) out.push_back("# " + header->text());
        }
        return out;
    }
    // Gives the first row with exactly this title, or null when there is none, which the tests use
    // both to wait for a row and to show that one is gone.
    Row* row(const QString& title) const {
        for (Row* r : rows())
            if (r->title() == title) return r;
        return nullptr;
    }
    // Two simulators, a device on USB and one off it. Because "Ana's iPhone" is plugged in, the
    // note to expect is the boot one and not the one about USB.
    void listEverything() {
        discovery.setAvailability(true, true);
        discovery.publish(
            {{Kind::simulator, "sim:S1", "iPhone 16", "iOS 18.2", "S1", std::nullopt, true, "iphone"},
             {Kind::simulator, "sim:S2", "iPad Air 13-inch (M2)", "iOS 18.2", "S2", std::nullopt, true, "ipad"}},
            {{Kind::device, "device:D1", "Ana's iPhone", "iOS 18.1", "D1", "iPhone17,1", true, "iphone"},
             {Kind::device, "device:D2", "Old iPad", "iPadOS 17.5", "D2", "iPad13,1", false, "ipad"}});
    }

    AppTestSupport::FakeTime discoveryTime;  // never polled: the lists are set directly
    SourceDiscovery discovery{discoveryTime};
    std::vector<SourceRef> picked;
    DevicePickerModel model{discovery, SourceRef::thisMac(),
                            [this](const SourceRef& source) { picked.push_back(source); }};
    FakeClock clock;  // outlives the window and its popover
    // Declared after the model and the clock, since members are destroyed in reverse order: the
    // window takes the picker with it while both still exist.
    QWidget window;
    DevicePicker* picker = nullptr;
};

TEST_F(DevicePickerTest, OnThisComputerWithoutToolsItOffersThisComputerAndTheGoIOSNote) {
    discovery.setAvailability(false, false);
    EXPECT_EQ(picker->button().text().toStdString(), model.thisComputer().name);
    EXPECT_EQ(picker->button().toolTip(), "Log source — This Computer, a booted simulator, or a connected device");
    ASSERT_TRUE(open());
    EXPECT_EQ(picker->popover().popup()->width(), 380);
    // The discovery has published nothing, so there is no header for simulators or devices, just
    // this computer.
    EXPECT_EQ(shown(), (std::vector<QString>{"# This Computer", QString::fromStdString(model.thisComputer().name)}));
    EXPECT_TRUE(rows()[0]->isSelected());
    ASSERT_NE(picker->note(), nullptr);
    EXPECT_EQ(picker->note()->text(),
              "iPhone and iPad logs are unavailable: go-ios is missing from this copy of Lumivane.");
    EXPECT_EQ(picker->list()->searchField()->lineEdit()->placeholderText(), "Filter");
    EXPECT_EQ(QApplication::focusWidget(), picker->list()->searchField()->lineEdit()) << "typing filters at once";
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "device-picker-this-computer");
}

TEST_F(DevicePickerTest, RowsFollowTheDiscoveryAndAPickClosesThePopupWithTheFilterKept) {
    ASSERT_TRUE(open());
    listEverything();  // while open: listed without reopening
    // The rows may follow the discovery a little later, so the last device's row is awaited before
    // the others are looked at.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return row("Old iPad") != nullptr; }));
    model.setActive(discovery.simulators()[0]);
    // Lets the event loop run so that the rows can take over the new selection before they are
    // read.
    AppTestSupport::runFor(50ms);
    EXPECT_TRUE(row("iPhone 16")->isSelected());
    EXPECT_EQ(row("iPhone 16")->trailing(), QString("iOS 18.2"));
    Row* disabled = row("Old iPad");
    EXPECT_FALSE(disabled->isEnabled());
    EXPECT_EQ(disabled->toolTip(),
              "Connect this device via USB to stream its logs — Wi-Fi streaming isn't supported yet.");
    EXPECT_EQ(picker->note()->text(), "Boot a simulator or connect a device via USB to stream it here.");
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "device-picker-sources");

    QTest::mouseClick(disabled, Qt::LeftButton, {}, disabled->rect().center());
    // That nothing happens cannot be awaited, so the loop runs for a while to let a late pick or
    // close show itself.
    AppTestSupport::runFor(50ms);
    EXPECT_TRUE(picked.empty());
    EXPECT_NE(picker->popover().popup(), nullptr) << "a disabled row keeps the popup open";

    QTest::keyClicks(picker->list()->searchField()->lineEdit(), "IPHONE");
    // The typed text is awaited in the model first, and the rows then get time to follow it.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return model.filter() == "IPHONE"; }));
    AppTestSupport::runFor(50ms);
    EXPECT_EQ(row("iPad Air 13-inch (M2)"), nullptr);
    // Looked up after the filter has changed, so that the click goes to a row of the list now
    // shown.
    Row* phone = row("Ana's iPhone");
    ASSERT_NE(phone, nullptr);
    QTest::mouseClick(phone, Qt::LeftButton, {}, phone->rect().center());
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return picker->popover().popup() == nullptr; }));
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].id, "device:D1");
    EXPECT_FALSE(model.presented());

    // The popup was closed a moment ago by the click on the row, and the picker measures time with
    // this clock, so it is moved by hand instead of waiting.
    clock.advance(PopoverCoordinator::reopenGuard);  // past the guard against the closing click reopening it
    ASSERT_TRUE(open());
    // The model keeps the filter while the popup is gone, and the new search field starts with it.
    EXPECT_EQ(picker->list()->searchField()->text(), "IPHONE");
}

TEST_F(DevicePickerTest, AFilterThatNothingPassesLeavesTheFieldTheDividerAndTheNote) {
    listEverything();
    // Set before the popup opens, so the popup is built with an empty list from the start. Even
    // this computer's section is gone.
    model.setFilter("zzz");
    ASSERT_TRUE(open());
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(picker->note()->text(), "Boot a simulator or connect a device via USB to stream it here.");
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "device-picker-no-match");
}

}  // namespace

}  // namespace device_picker_test

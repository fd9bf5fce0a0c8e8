// The source picker's rules without widgets: the filter, the sections and their rows, the note,
// and what a pick does.
#include <string>
#include <vector>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "Sources/DevicePickerModel.hpp"
#include "Sources/SourceDiscovery.hpp"
#include "TestSupport/FakeTime.hpp"

namespace device_picker_model_test {

namespace {

using Kind = SourceRef::Kind;

// Builds a simulator entry whose id is its udid behind "sim:", so "S1" becomes "sim:S1". The true
// is the value that device() fills from onUSB, so a simulator's row counts as ready to pick.
SourceRef simulator(const std::string& udid, const std::string& name) {
    return {Kind::simulator, "sim:" + udid, name, "iOS 18.2", udid, std::nullopt, true, "iphone"};
}
// onUSB decides how the row behaves later on: with true it is enabled and can be picked, with
// false it is still listed but disabled. The OS, the hardware name and the last field are the same
// for each device built here.
SourceRef device(const std::string& udid, const std::string& name, bool onUSB) {
    return {Kind::device, "device:" + udid, name, "iOS 18.1", udid, "iPhone17,1", onUSB, "iphone"};
}

// The four notes are compared as whole strings, so a changed word in the model needs the same
// change here. They stand in their order of precedence: go-ios, then the toolchain, then devices
// that are all off USB, then the general hint.
const std::string goIOSNote = "iPhone and iPad logs are unavailable: go-ios is missing from this copy of Lumivane.";
const std::string xcodeNote = "Simulators are not available on Linux; connect a device via USB to stream it here.";
const std::string usbNote = "Connect a device via USB to stream it — Wi-Fi streaming isn't supported yet.";
const std::string bootNote = "Boot a simulator or connect a device via USB to stream it here.";

class DevicePickerModelTest : public ::testing::Test {
protected:
    // Declared before the discovery, which is constructed from it: members are built in the order
    // of their declaration.
    AppTestSupport::FakeTime discoveryTime;  // never polled: the lists are set directly
    SourceDiscovery discovery{discoveryTime};
    // The model's callback appends here, so the vector is declared before the model and outlives
    // it.
    std::vector<SourceRef> picked;
    DevicePickerModel model{discovery, SourceRef::thisMac(),
                            [this](const SourceRef& source) { picked.push_back(source); }};

    // Flattens the sections into one list that a single comparison can check for order and
    // grouping. Headers get "# " in front, so a header and a row with the same words still differ:
    // a lone simulator gives "# Simulators", "iPhone 16".
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& section : model.sections()) {
            out.push_back("# " + section.title);
            for (const auto& row : section.rows) out.push_back(row.source.name);
        }
        return out;
    }
};

TEST_F(DevicePickerModelTest, TheNoteNamesTheFirstMissingThing) {
    struct Case {
        bool goIOS, toolchain;
        std::vector<SourceRef> simulators, devices;
        std::string note;
    };
    // Each case leaves later reasons in place to show which one wins. In the second, the toolchain
    // is there and the only device is off USB, yet the go-ios note comes first. In the last, one
    // device of two on USB is enough to drop the USB note.
    const Case cases[] = {
        {false, false, {}, {}, goIOSNote},
        {false, true, {}, {device("D1", "A", false)}, goIOSNote},
        {true, false, {}, {}, xcodeNote},
        {true, false, {}, {device("D1", "A", false)}, xcodeNote},
        {true, true, {}, {}, bootNote},
        {true, true, {simulator("S1", "iPhone 16")}, {}, bootNote},
        {true, true, {}, {device("D1", "A", false)}, usbNote},
        {true, true, {}, {device("D1", "A", false), device("D2", "B", false)}, usbNote},
        {true, true, {}, {device("D1", "A", false), device("D2", "B", true)}, bootNote},
    };
    for (const auto& c : cases) {
        // setAvailability() takes the toolchain first and go-ios second, the reverse of the order
        // in Case.
        discovery.setAvailability(c.toolchain, c.goIOS);
        discovery.publish(c.simulators, c.devices);
        EXPECT_EQ(model.availabilityNote(), c.note) << c.goIOS << c.toolchain << c.devices.size();
    }
    // The note reads the whole device list, not the filtered one.
    discovery.setAvailability(true, true);
    // If the note read the filtered list, it would see no device and answer with bootNote, as in
    // the case with two empty lists.
    discovery.publish({}, {device("D1", "A", false)});
    model.setFilter("nothing matches this");
    EXPECT_EQ(model.availabilityNote(), usbNote);
}

TEST_F(DevicePickerModelTest, TheFilterIsTrimmedOfBlanksAndMatchesNamesOnlyInAnyCase) {
    // Both devices carry the hardware "iPhone17,1" and the value "iphone" from device(). That the
    // French one fails the filter "iphone" therefore shows that only its name is looked at.
    const SourceRef pro = device("00008110-AB", "iPhone 16 Pro", true);
    const SourceRef french = device("00008110-CD", "Élodie's iPad", true);
    struct Case {
        std::string filter;
        bool pro, french;
    };
    // Spaces and tabs are cut from the ends, but a line feed is not, so "\niphone" finds nothing.
    // "ÉLODIE" needs case folding beyond ASCII. "18.1", "00008110" and "iPhone17" occur in other
    // fields of the sources, not in a name.
    const Case cases[] = {
        {"", true, true},
        {"   ", true, true},
        {" \t ", true, true},
        {"iphone", true, false},
        {"IPHONE", true, false},
        {"\t16 pro ", true, false},
        {"élodie", false, true},
        {"ÉLODIE", false, true},
        {"18.1", false, false},
        {"00008110", false, false},
        {"iPhone17", false, false},
        {"\niphone", false, false},
        {"phone 16 pro max", false, false},
    };
    for (const auto& c : cases) {
        model.setFilter(c.filter);
        EXPECT_EQ(model.matches(pro), c.pro) << '"' << c.filter << '"';
        EXPECT_EQ(model.matches(french), c.french) << '"' << c.filter << '"';
    }
}

TEST_F(DevicePickerModelTest, SectionsListPassingSourcesInOrderWithSelectedAndDisabledRows) {
    const SourceRef sim = simulator("S1", "iPhone 16");
    const SourceRef pad = simulator("S2", "iPad Air");
    const SourceRef plugged = device("D1", "Ana's iPhone", true);
    const SourceRef unplugged = device("D2", "Old iPhone", false);
    discovery.publish({sim, pad}, {plugged, unplugged});
    // The name comes from the machine that runs the test, so it is read from the model instead of
    // being written out.
    const std::string computer = model.thisComputer().name;

    EXPECT_EQ(titles(), (std::vector<std::string>{"# This Computer", computer, "# Simulators", "iPhone 16", "iPad Air",
                                                  "# Devices", "Ana's iPhone", "Old iPhone"}));
    // A copy taken while this computer is active. After setActive() the model has to be asked
    // again, as the checks below do.
    const auto sections = model.sections();
    EXPECT_TRUE(sections[0].rows[0].selected) << "this computer is the active source";
    EXPECT_FALSE(sections[1].rows[0].selected);
    EXPECT_TRUE(sections[2].rows[0].enabled);
    EXPECT_FALSE(sections[2].rows[1].enabled);

    model.setActive(sim);
    EXPECT_FALSE(model.sections()[0].rows[0].selected);
    EXPECT_TRUE(model.sections()[1].rows[0].selected);
    // An active device that is now off USB: its row is disabled, so no row is selected.
    model.setActive(unplugged);
    for (const auto& section : model.sections())
        for (const auto& row : section.rows) EXPECT_FALSE(row.selected) << row.source.name;

    model.setFilter("iphone");
    // The machine's own name may happen to contain "iphone"; its section is then expected too, or
    // the test would depend on the host.
    const bool computerPasses = QString::fromStdString(computer).contains("iphone", Qt::CaseInsensitive);
    std::vector<std::string> expected;
    if (computerPasses) expected = {"# This Computer", computer};
    // "iPad Air" drops out, while the unplugged "Old iPhone" stays: the filter goes by name and
    // not by whether a row is enabled.
    for (const char* line : {"# Simulators", "iPhone 16", "# Devices", "Ana's iPhone", "Old iPhone"})
        expected.push_back(line);
    EXPECT_EQ(titles(), expected);
    model.setFilter("no such source");
    EXPECT_TRUE(model.sections().empty()) << "no section, not even a header";
}

TEST_F(DevicePickerModelTest, APickCallsOnSelectOnceAndClosesButADisabledRowDoesNothing) {
    const SourceRef plugged = device("D1", "Ana's iPhone", true);
    const SourceRef unplugged = device("D2", "Old iPhone", false);
    discovery.publish({}, {plugged, unplugged});
    QSignalSpy presented(&model, &DevicePickerModel::presentedChanged);
    model.setFilter("phone");
    model.setPresented(true);
    model.pick(unplugged);
    EXPECT_TRUE(picked.empty());
    EXPECT_TRUE(model.presented());
    model.pick(plugged);
    EXPECT_EQ(picked, std::vector<SourceRef>{plugged});
    EXPECT_FALSE(model.presented());
    // One signal for setPresented(true) and one for the pick that closes. The pick of the disabled
    // row adds none.
    EXPECT_EQ(presented.count(), 2);
    EXPECT_EQ(model.filter(), "phone") << "kept for the next opening";
}

TEST_F(DevicePickerModelTest, ContentChangesFollowTheDiscovery) {
    QSignalSpy content(&model, &DevicePickerModel::contentChanged);
    discovery.publish({simulator("S1", "iPhone 16")}, {});
    discovery.publish({simulator("S1", "iPhone 16")}, {});
    discovery.setAvailability(false, true);
    // One signal for the new list and one for the changed availability; publishing an equal list
    // again gives none.
    EXPECT_EQ(content.count(), 2);
}

}  // namespace

}  // namespace device_picker_model_test

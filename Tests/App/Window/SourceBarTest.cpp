// The source bar: the variant table from the window's values, and on screen the parts in order,
// the label cut in the middle at 320 pixels, pickers made by the window and replaced on change.
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "TestSupport/AppTestSupport.hpp"
#include "Window/SourceBar.hpp"

namespace source_bar_test {

using Variant = SourceBarContent::Variant;
using Picker = SourceBarContent::Picker;
using Part = SourceBarContent::Part;

// The help text goes into the label as well, so the parts comparison below also covers the hover
// words. A label has no picker of its own; Picker::device just fills the third field.
Part label(std::string symbol, std::string text, std::string detail, std::string help) {
    return {
        Part::Kind::label, {std::move(symbol), std::move(text), std::move(detail), std::move(help)}, Picker::device};
}
// The label fields stay empty here; the picker value alone tells one picker part from another.
Part picker(Picker p) { return {Part::Kind::picker, {}, p}; }
// A default-constructed Part stands for the separator, so the tables below rely on the defaults in
// Part meaning exactly that.
const Part separator{};

// Host and port matter to the remoteMac cases alone, so the other callers leave them empty and
// zero.
SourceBarInputs inputs(WindowMode mode, std::string host = {}, uint16_t port = 0) {
    SourceBarInputs in;
    in.mode = mode;
    in.host = std::move(host);
    in.port = port;
    return in;
}

// Each row runs one set of inputs through sourceBarContent and compares the variant and the whole
// list of parts, order included. No widget is involved.
TEST(SourceBarTest, VariantsFromTheWindowState) {
    struct Case {
        const char* name;
        SourceBarInputs in;
        Variant variant;
        std::vector<Part> parts;
    };
    // Without a file name or format the label is still there with empty text, and the separator
    // follows it although no picker does.
    SourceBarInputs file = inputs(WindowMode::file);
    SourceBarInputs loaded = file;
    loaded.fileName = "trace.dlt";
    loaded.formatName = "DLT capture";
    // The flag, not the mode, goes with the fileApp picker: the row before it has the same mode
    // and no picker.
    loaded.fileAppModel = true;
    SourceBarInputs instance = inputs(WindowMode::instance);
    instance.instanceTitle = "MyApp on build-host";
    SourceBarInputs automotiveInstance = instance;
    // The mode outranks the kind: an instance window keeps its instance label even with dltServers
    // set.
    automotiveInstance.kind = SourceBarKind::dltServers;
    SourceBarInputs automotive = inputs(WindowMode::server);
    automotive.kind = SourceBarKind::dltServers;
    // The standard product's windows that connect a DLT server or an Android device.
    SourceBarInputs standardServer = inputs(WindowMode::server);
    // Both leave the kind at its default and still expect the automotive variant, so the server
    // and android modes are enough by themselves.
    SourceBarInputs standardAndroid = inputs(WindowMode::android);
    // Host and port are joined with a colon into the label's text: "studio.local" and 21570 give
    // "studio.local:21570".
    SourceBarInputs remote = inputs(WindowMode::remoteMac, "studio.local", 21570);
    SourceBarInputs remoteReady = remote;
    remoteReady.remoteWatchModel = true;
    const Case cases[] = {
        {"file before its controller", file, Variant::file, {label("doc.text", "", "", "Imported file"), separator}},
        {"file loaded with its picker",
         loaded,
         Variant::file,
         {label("doc.text", "trace.dlt", "DLT capture", "Imported file"), separator, picker(Picker::fileApp)}},
        {"instance",
         instance,
         Variant::instance,
         {label("antenna.radiowaves.left.and.right", "MyApp on build-host", "", "Lumivane instance")}},
        {"instance in the automotive product",
         automotiveInstance,
         Variant::instance,
         {label("antenna.radiowaves.left.and.right", "MyApp on build-host", "", "Lumivane instance")}},
        {"automotive", automotive, Variant::automotive, {picker(Picker::automotive)}},
        {"DLT server in the standard product", standardServer, Variant::automotive, {picker(Picker::automotive)}},
        {"Android device in the standard product", standardAndroid, Variant::automotive, {picker(Picker::automotive)}},
        {"remote without its app list",
         remote,
         Variant::remote,
         {label("desktopcomputer.and.macbook", "studio.local:21570", "", "Remote computer (lumivane-relay)"),
          separator}},
        {"remote with its app list",
         remoteReady,
         Variant::remote,
         {label("desktopcomputer.and.macbook", "studio.local:21570", "", "Remote computer (lumivane-relay)"), separator,
          picker(Picker::remoteWatchApp)}},
        {"home screen",
         inputs(WindowMode::chooser),
         Variant::appleDevices,
         {picker(Picker::device), separator, picker(Picker::watchApp)}},
        {"live",
         inputs(WindowMode::live),
         Variant::appleDevices,
         {picker(Picker::device), separator, picker(Picker::watchApp)}},
    };
    for (const auto& c : cases) {
        const auto content = sourceBarContent(c.in);
        // These are EXPECT checks, so a wrong variant does not hide wrong parts, and the later
        // rows still run. The name tells which row failed.
        EXPECT_EQ(content.variant, c.variant) << c.name;
        EXPECT_EQ(content.parts, c.parts) << c.name;
    }
}

// Puts a real SourceBar in a shown window, with a factory that hands out plain labels as pickers
// and notes each request in made.
class SourceBarWidgetTest : public ::testing::Test {
protected:
    SourceBarWidgetTest() {
        window.resize(700, 48);
        auto* layout = new QVBoxLayout(&window);
        bar = new SourceBar([this](Picker p, QWidget* parent) -> QWidget* {
            made.push_back(p);
            auto* stand = new QLabel(QString("picker %1").arg(int(p)), parent);
            stand->setObjectName("picker");
            return stand;
        });
        // With an alignment the layout gives the bar its own preferred size instead of stretching
        // it across the window. Adding it also makes the window its parent.
        layout->addWidget(bar, 0, Qt::AlignCenter);
        window.show();
        // ASSERT cannot be used in a constructor, so a window that fails to appear is recorded
        // here and the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    // Owned by the window through Qt's parent link, so nothing here deletes it.
    SourceBar* bar;
    // Grows with each picker made and is not cleared within a test, so its size shows whether
    // widgets were rebuilt.
    std::vector<Picker> made;
};

TEST_F(SourceBarWidgetTest, ALongLabelIsCutInTheMiddleAt320Pixels) {
    SourceBarInputs remote = inputs(
        WindowMode::remoteMac, "a-very-long-host-name-of-a-build-machine-in-a-lab-far-away.example.internal", 21570);
    remote.remoteWatchModel = true;
    bar->setInputs(remote);
    // Qt applies layout changes through posted events, so the width is read only after the event
    // loop has had time to run.
    AppTestSupport::runFor(std::chrono::milliseconds(20));
    const auto labels = bar->findChildren<SourceLabelView*>();
    // Must stop the test on failure, because labels[0] is read next.
    ASSERT_EQ(labels.size(), 1);
    EXPECT_LE(labels[0]->width(), SourceLabelView::maximumWidth);
    // Shortening the visible text leaves the hover text whole.
    EXPECT_EQ(labels[0]->toolTip(), "Remote computer (lumivane-relay)");
    // The label and the separator do not go through the factory, so one request is all this
    // content makes.
    EXPECT_EQ(made, std::vector<Picker>{Picker::remoteWatchApp});
    AppTestSupport::saveScreenshot(window, "source-bar-remote");

    // The same content again keeps the widgets; another variant replaces them.
    bar->setInputs(remote);
    // A rebuild would have asked the factory for a second remoteWatchApp picker.
    EXPECT_EQ(made.size(), 1u);
    SourceBarInputs file = inputs(WindowMode::file);
    file.fileName = "capture-2024-05-01.dlt";
    file.formatName = "DLT capture";
    file.fileAppModel = true;
    bar->setInputs(file);
    AppTestSupport::runFor(std::chrono::milliseconds(20));
    // The first entry is the old request still on record; only fileApp is new.
    EXPECT_EQ(made, (std::vector<Picker>{Picker::remoteWatchApp, Picker::fileApp}));
    EXPECT_EQ(bar->findChildren<QLabel*>("picker").size(), 1) << "the remote picker went with its bar";
    AppTestSupport::saveScreenshot(window, "source-bar-file");
}

}  // namespace source_bar_test

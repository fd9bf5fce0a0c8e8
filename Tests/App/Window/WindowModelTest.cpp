// The main window's state over real stores, sources and imports in a temporary folder, with
// stand-ins for the network (socket pairs, closed ports), the keyring, the settings window and
// the instance behind an attachment.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QSignalSpy>

#include "../Instances/AttachedInstanceTesting.hpp"
#include "../Instances/DirectoryTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceDirectory.hpp"
#include "Instances/InstanceOpening.hpp"
#include "LogView/LogStore.hpp"
#include "LogView/RowCopy.hpp"
#include "Support/PeerProcess.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBarModel.hpp"
#include "Shell/ProductStore.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/DLTConnectionStore.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RelayTokenKeychain.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Support/AppCatalog.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "Window/WindowModel.hpp"
#include "WindowTesting.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/FileContents.hpp"
#include "capture/FileOpening.hpp"
#include "decoders/ConsoleBridge.hpp"

namespace window_model_test {

namespace {

using namespace std::chrono_literals;
using AppTestSupport::runFor;
using AppTestSupport::runUntil;
using Mode = WindowModel::Mode;
namespace fs = std::filesystem;

bool exists(const std::string& path) { return fs::exists(path); }

class WindowModelTest : public ::testing::Test, protected WindowTesting::StandIns {
public:
    // Closing comes before destroying, with a turn of the event loop after both, so work the
    // closing queued still finds its window alive and work queued by the destructors runs before
    // the fixture's own members go. A window a test has closed itself is closed a second time
    // here, so windowClosed has to bear being called twice.
    void TearDown() override {
        for (auto& window : windows) window->windowClosed();
        runFor(30ms);
        windows.clear();
        runFor(30ms);
    }

    WindowParts setup() {
        WindowParts setup = StandIns::setup();
        setup.makeStore = [this](const SourceDescriptor& descriptor) {
            storesMade.push_back(descriptor.id);
            return std::make_shared<LogStore>(LogStore::sessionPath(dir.path()), 50ms, descriptor);
        };
        // liveSpec is looked up when the capture starts, not when the parts are made, so a test
        // may set it at a time after setup() but before the capture.
        setup.makeLive = [this](const std::string& dbPath, const LiveSourceSpec& spec) {
            return std::make_shared<LogProcessSource>(dbPath, liveSpec.value_or(spec));
        };
        // The host and port asked for are recorded, but the source dials a closed port on the
        // loopback address, so no test reaches a real machine. The level, token and database path
        // pass through unchanged, which is what lets tests read token() and level() back from the
        // source.
        setup.makeRemote = [this](const std::string& host, uint16_t port, const std::string& level,
                                  const std::optional<std::string>& token, const std::string& dbPath) {
            remoteAsked.push_back({host, port});
            return std::make_shared<RemoteMacConnectionSource>("127.0.0.1", closedPort, level, token, dbPath);
        };
        setup.openWindow = [this] { ++windowsOpened; };
        setup.openFileWindows = [this](const std::vector<std::string>& paths, QWidget*) {
            fileWindowsAsked.push_back(paths);
        };
        setup.openSettings = [this] { ++settingsOpened; };
        setup.selectSettingsTab = [this](const QString& label) { tabsSelected.push_back(label); };
        // Arguments and environment are copied into the parts at this point. A test has to change
        // them before it opens the window; a later change reaches only windows opened after it.
        setup.arguments = arguments;
        setup.environment = environment;
        return setup;
    }

    // The fixture keeps ownership and hands out a reference. Each model sits behind its own
    // unique_ptr, so the reference stays good when the vector grows with further windows, and ends
    // with windows.clear(). Nothing has been opened or connected yet: that waits for
    // windowAppeared() or openInitialFile().
    WindowModel& open(std::optional<std::string> file = std::nullopt) {
        windows.push_back(std::make_unique<WindowModel>(setup(), std::move(file)));
        return *windows.back();
    }
    /// A window that has come on screen.
    WindowModel& appeared(std::optional<std::string> file = std::nullopt) {
        WindowModel& window = open(std::move(file));
        window.windowAppeared();
        return window;
    }

    using StandIns::makeInstance;
    std::shared_ptr<AttachedInstance> makeInstance(std::string source = "console", int64_t maxBytes = 0) {
        return makeInstance(attachment(std::move(source)), maxBytes);
    }

    /// A device capture as the device opening prepares it, not started.
    DeviceOpening::Capture deviceCapture() {
        // The store and the source are tied by the path alone: the source is given the file of the
        // store made just before it, so rows it captured would land where the window looks. Since
        // the source is never started here, a window showing this capture reports it as offline.
        SourceRef ref;
        ref.kind = SourceRef::Kind::device;
        ref.id = "device:00008110-AA";
        ref.name = "Test iPhone";
        ref.udid = "00008110-AA";
        ref.streamable = true;
        auto store = std::make_shared<LogStore>(LogStore::sessionPath(dir.path()), 50ms, SourceDescriptor::console());
        auto source = std::make_shared<LogProcessSource>(store->path(), LiveSourceSpec::device(*ref.udid, ref.name));
        return {ref, store, source};
    }

    /// A file in the temporary folder.
    std::string file(const std::string& name, const std::string& contents = "") {
        const std::string path = dir.file(name);
        TestSupport::writeFile(path, contents);
        return path;
    }
    // Holds a single console row, ended by a newline. The default name is the same on each call,
    // so a test that needs several files at once has to pass names of its own.
    std::string ndjsonFile(const std::string& name = "capture.ndjson") {
        return file(name, R"({"timestamp":"2026-12-16 10:00:00.000000+0000","messageType":"Default",)"
                          R"("eventMessage":"hello","processImagePath":"/usr/bin/app","subsystem":"","category":""})"
                          "\n");
    }
    // fs::copy_file throws when the target exists, so a second call in the same folder fails
    // unless the first copy was removed. The operation test removes it at the end of each pass for
    // this reason. logcatFile has the same limit.
    std::string dltFile() {
        const std::string path = dir.file("capture.dlt");
        fs::copy_file(TestSupport::fixturePath("dlt/daemon-capture.dlt"), path);
        return path;
    }
    std::string logcatFile() {
        const std::string path = dir.file("device.logcat");
        fs::copy_file(TestSupport::fixturePath("logcat/threadtime.logcat"), path);
        return path;
    }

    /// What a live capture runs instead of the one asked for.
    std::optional<LiveSourceSpec> liveSpec;
    // The first entry is the program's path, as in argv. Tests that set flags replace the whole
    // list and so have to repeat it.
    std::vector<std::string> arguments{"/usr/bin/lumivane-app"};
    std::map<std::string, std::string> environment;
    std::vector<std::string> storesMade;
    std::vector<std::pair<std::string, uint16_t>> remoteAsked;
    int windowsOpened = 0;
    /// The files each call asked to open in windows of their own.
    std::vector<std::vector<std::string>> fileWindowsAsked;
    int settingsOpened = 0;
    std::vector<QString> tabsSelected;
    std::vector<std::unique_ptr<WindowModel>> windows;
    SystemLog::Recorder log;
};

// Server and RemoteMac are compared with the same host and port, so that inequality can come from
// the kind alone. The other pairs keep the kind and change one value, or compare two kinds that
// carry no values.
TEST_F(WindowModelTest, ModesAreEqualByKindAndTheirOwnValues) {
    EXPECT_EQ(Mode(WindowModes::Server{"a", 1}), Mode(WindowModes::Server{"a", 1}));
    EXPECT_NE(Mode(WindowModes::Server{"a", 1}), Mode(WindowModes::Server{"a", 2}));
    EXPECT_NE(Mode(WindowModes::Server{"a", 1}), Mode(WindowModes::RemoteMac{"a", 1}));
    EXPECT_NE(Mode(WindowModes::Android{"x"}), Mode(WindowModes::Android{"y"}));
    EXPECT_EQ(Mode(WindowModes::File{"/a.dlt"}), Mode(WindowModes::File{"/a.dlt"}));
    EXPECT_NE(Mode(WindowModes::File{"/a.dlt"}), Mode(WindowModes::File{"/b.dlt"}));
    EXPECT_EQ(Mode(WindowModes::Live{}), Mode(WindowModes::Live{}));
    EXPECT_NE(Mode(WindowModes::Live{}), Mode(WindowModes::Instance{}));
    EXPECT_NE(Mode(WindowModes::Chooser{}), Mode(WindowModes::Live{}));
}

// A window is built with a console store whatever file it was given. For a .dlt file that store is
// a placeholder: the descriptor is still "console" before windowAppeared() and "dlt" after it,
// when the import has brought a store of its own kind.
TEST_F(WindowModelTest, ANewWindowIsOnItsHomeScreenOrInFileModeWithAnEmptyConsoleStore) {
    WindowModel& home = open();
    EXPECT_EQ(home.mode(), Mode(WindowModes::Chooser{}));
    EXPECT_EQ(home.log().store().descriptor().id, "console");
    EXPECT_TRUE(exists(home.log().store().path()));
    EXPECT_EQ(home.log().activeSource(), SourceRef::thisMac());
    EXPECT_TRUE(home.inspectorShown());
    EXPECT_EQ(home.sheets().dltHost(), "localhost");
    EXPECT_EQ(home.sheets().dltPort(), "3490");
    EXPECT_EQ(home.sheets().remoteHost(), "");
    EXPECT_EQ(home.sheets().remotePort(), "21570");
    EXPECT_EQ(home.sheets().remoteLevel(), "default");
    // The default limit is 10 gigabytes counted in powers of ten: 10 × 1,000,000,000 bytes, not 10
    // × 1024³.
    EXPECT_EQ(home.log().storageByteLimit(), 10'000'000'000);
    EXPECT_FALSE(home.log().isCapturing());

    // The file is only read once the window is on screen.
    const std::string path = dltFile();
    WindowModel& fileWindow = open(path);
    EXPECT_EQ(fileWindow.mode(), Mode(WindowModes::File{path}));
    EXPECT_EQ(fileWindow.log().store().descriptor().id, "console");
    EXPECT_EQ(fileWindow.log().fileController(), nullptr);
    fileWindow.windowAppeared();
    ASSERT_NE(fileWindow.log().fileController(), nullptr);
    EXPECT_EQ(fileWindow.log().store().descriptor().id, "dlt");
    // Each window writes to a session file of its own, so closing one cannot take the rows of
    // another.
    EXPECT_NE(home.log().store().path(), fileWindow.log().store().path());
}

// One row of the table below: what to do to a home screen window and what must hold afterwards.
// The functions get the fixture so they can build an instance or a capture at the moment they run;
// results that depend on file names are functions too, since those files do not exist when the
// table is built.
struct OperationCase {
    const char* name;
    std::function<void(WindowModelTest&, WindowModel&)> run;
    std::function<Mode(WindowModelTest&)> mode;
    /// The home screen's store is kept (else a new one takes its place and its files go).
    bool storeKept;
    // The id expected of the store, the search bar and the filters alike. The three have to change
    // together, or the search would offer fields of another kind of log than the one shown.
    std::string descriptor;
    std::function<bool(const WindowModel&)> sourceSet;
    /// What the window imported, which closing never touches.
    std::function<std::string(WindowModelTest&)> input;
};

// Runs each way of filling a window from a fresh home screen and checks the same things after
// each: the mode, the source, the three descriptors, the fate of the home screen's store, and what
// closing leaves behind. A new operation belongs in the table, with storeKept true only where the
// home store goes on being used.
TEST_F(WindowModelTest, EachOperationSetsItsModeStoreAndSourceAndClosingDeletesOnlySessionFiles) {
    // Declared ahead of the table because its lambdas capture these by reference. Each pass fills
    // them before a lambda runs; capturing by value would freeze the empty strings they hold here.
    std::string ndjson, dlt, logcat, unknown;
    const OperationCase cases[] = {
        {"connectDLT",
         [](auto&, WindowModel& w) { w.connectDLT("ecu.local", 3490); },
         [](auto&) {
             return Mode(WindowModes::Server{"ecu.local", 3490});
         },
         false,
         "dlt",
         [](const WindowModel& w) { return w.log().dltSource() != nullptr; },
         {}},
        {"connectAndroid",
         [](auto&, WindowModel& w) { w.connectAndroid("emulator-5554"); },
         [](auto&) { return Mode(WindowModes::Android{"emulator-5554"}); },
         false,
         "logcat",
         [](const WindowModel& w) { return w.log().androidSource() != nullptr; },
         {}},
        {"connectRemoteMac",
         [](auto&, WindowModel& w) { w.connectRemoteMac("studio.local", 21570, "", "info"); },
         [](auto&) {
             return Mode(WindowModes::RemoteMac{"studio.local", 21570});
         },
         false,
         "console",
         [](const WindowModel& w) {
             return w.log().remoteSource() != nullptr && w.log().remoteWatchModel() != nullptr;
         },
         {}},
        {"openFile console kind", [&](auto&, WindowModel& w) { w.openFile(ndjson); },
         [&](auto&) { return Mode(WindowModes::File{ndjson}); }, true, "console",
         [](const WindowModel& w) { return w.log().fileController() != nullptr && w.log().fileAppModel() != nullptr; },
         [&](auto&) { return ndjson; }},
        {"openFile dlt", [&](auto&, WindowModel& w) { w.openFile(dlt); },
         [&](auto&) { return Mode(WindowModes::File{dlt}); }, false, "dlt",
         [](const WindowModel& w) { return w.log().fileController() != nullptr; }, [&](auto&) { return dlt; }},
        {"openFile logcat", [&](auto&, WindowModel& w) { w.openFile(logcat); },
         [&](auto&) { return Mode(WindowModes::File{logcat}); }, false, "logcat",
         [](const WindowModel& w) { return w.log().fileController() != nullptr; }, [&](auto&) { return logcat; }},
        {"openFile unknown kind", [&](auto&, WindowModel& w) { w.openFile(unknown); },
         [](auto&) { return Mode(WindowModes::Chooser{}); }, true, "console",
         [](const WindowModel& w) { return w.sheets().loadError().has_value() && w.log().fileController() == nullptr; },
         [&](auto&) { return unknown; }},
        {"attach",
         [](WindowModelTest& t, WindowModel& w) { w.attach(t.makeInstance()); },
         [](auto&) { return Mode(WindowModes::Instance{}); },
         false,
         "console",
         [](const WindowModel& w) {
             return w.log().attached() != nullptr && &w.log().store() == &w.log().attached()->store();
         },
         {}},
        {"showDevice",
         [](WindowModelTest& t, WindowModel& w) { w.showDevice(t.deviceCapture()); },
         [](auto&) { return Mode(WindowModes::Live{}); },
         false,
         "console",
         [](const WindowModel& w) {
             return w.log().source() != nullptr && w.log().activeSource().id == "device:00008110-AA" &&
                    w.log().sourceOffline();
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ndjson = ndjsonFile();
        dlt = dltFile();
        logcat = logcatFile();
        unknown = file("notes.xyz", "nothing to read");

        WindowModel& window = appeared();
        // The pointer serves the rows that keep the store. Where the store is replaced the object
        // may be gone and its address used again, so that branch compares the path, which is why
        // the path is copied before the operation runs.
        LogStore* const homeStore = &window.log().store();
        const std::string homePath = homeStore->path();
        c.run(*this, window);

        EXPECT_EQ(window.mode(), c.mode(*this));
        EXPECT_TRUE(c.sourceSet(window));
        EXPECT_EQ(window.log().store().descriptor().id, c.descriptor);
        EXPECT_EQ(window.log().searchModel().descriptor().id, c.descriptor);
        EXPECT_EQ(window.log().filterStore().descriptor().id, c.descriptor);
        if (c.storeKept) {
            EXPECT_EQ(&window.log().store(), homeStore);
            EXPECT_TRUE(exists(homePath));
        } else {
            // A replaced store must not leave its file behind: the old path is gone as soon as the
            // operation returns, without waiting for the window to close.
            EXPECT_NE(window.log().store().path(), homePath);
            EXPECT_FALSE(exists(homePath));
            EXPECT_TRUE(exists(window.log().store().path()));
        }

        // The path is copied while the store is in use, because closing deletes the file and the
        // check after it needs the name.
        const std::string shownPath = window.log().store().path();
        window.windowClosed();
        EXPECT_FALSE(exists(shownPath));
        // The kinds of source are checked together although an operation sets just one of them, so
        // closing has to clear whichever it was and none of the others may have been set on the
        // way.
        EXPECT_EQ(window.log().source(), nullptr);
        EXPECT_EQ(window.log().dltSource(), nullptr);
        EXPECT_EQ(window.log().androidSource(), nullptr);
        EXPECT_EQ(window.log().remoteSource(), nullptr);
        EXPECT_EQ(window.log().fileController(), nullptr);
        EXPECT_EQ(window.log().attached(), nullptr);
        // An empty std::function tests as false, so the connections, the attachment and the
        // device, which import no file, skip this check.
        if (c.input) {
            EXPECT_TRUE(exists(c.input(*this)));
        }

        // The window goes before its input files do, and the event loop gets a turn to finish what
        // the window left queued. The files are then removed so that the next pass can copy the
        // fixtures to the same names.
        windows.clear();
        runFor(20ms);
        fs::remove(ndjson);
        fs::remove(dlt);
        fs::remove(logcat);
    }
    // Only session stores were left in the folder, and closing deleted all of them.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("lumivane-session-")) << entry.path();
}

// Remembering puts a server at the front, so the list starts as last, ecu, other. Connecting to
// ecu.local:3490 moves the entry that is already there instead of adding a second, which gives
// ecu, last, other. A server with the same host but another port would be a different entry.
TEST_F(WindowModelTest, ConnectingADLTServerRemembersItFirstAndLogsTheConnect) {
    dltConnections.remember("other.local", 3490);
    dltConnections.remember("ecu.local", 3490);
    dltConnections.remember("last.local", 1);
    WindowModel& window = appeared();
    // The connect sheet is opened first so that connecting can be seen to close it.
    window.sheets().setShowDLTConnect(true);
    window.connectDLT("ecu.local", 3490);
    EXPECT_FALSE(window.sheets().showDLTConnect());
    const std::vector<DLTConnection> expected{{"ecu.local", 3490}, {"last.local", 1}, {"other.local", 3490}};
    EXPECT_EQ(dltConnections.connections(), expected);
    EXPECT_EQ(log.matching("connecting DLT ecu.local:3490").size(), 1u);
}

// Replacing a source must really end the old one and not just drop the pointer to it. The test
// holds the far end of the first connection and reads from it, which shows the close from the
// server's side.
TEST_F(WindowModelTest, AConnectionMadeFromAConnectedWindowEndsTheOneItReplaces) {
    // The head-unit picker connects servers and devices from a window that shows one already.
    WindowModel& window = appeared();
    window.connectDLT("first.local", 3490);
    ASSERT_TRUE(runUntil([&] { return window.log().isCapturing(); }));
    int firstPeer = -1;
    {
        // The list of peers is shared with the code that makes the connections, so it is read
        // under its lock. The lock is let go before the next connect, which may need it.
        std::lock_guard guard(peersLock);
        ASSERT_EQ(peers.size(), 1u);
        firstPeer = peers.front();
    }
    window.connectAndroid("emulator-5554");
    EXPECT_EQ(window.log().dltSource(), nullptr);
    EXPECT_EQ(window.mode(), Mode(WindowModes::Android{"emulator-5554"}));
    // The first server's connection was closed: its end reads end-of-stream.
    char byte = 0;
    // A return of 0 means the other side has closed. Were the connection still open with nothing
    // sent, recv would return -1, and MSG_DONTWAIT makes it do so at once instead of hanging the
    // test.
    EXPECT_EQ(::recv(firstPeer, &byte, 1, MSG_DONTWAIT), 0);
    // The old source's end reaches the capturing flag some time after the switch, so the test
    // waits for it instead of checking straight away.
    ASSERT_TRUE(runUntil([&] { return !window.log().isCapturing(); }));

    window.connectDLT("second.local", 3490);
    EXPECT_EQ(window.log().androidSource(), nullptr);
    ASSERT_NE(window.log().dltSource(), nullptr);
    // The host is compared as well as the pointer, so a leftover of the first connection would not
    // pass for the second.
    EXPECT_EQ(window.log().dltSource()->host(), "second.local");
}

// What survives a connect depends on where the rows come from. The search text stays in both
// cases. For a DLT server the app filter stays and the process scope is cleared; for a remote
// computer the app filter goes too, since it was picked from the apps of this computer.
TEST_F(WindowModelTest, ConnectingKeepsTheSearchTextButARemoteComputerDropsThisComputersAppFilter) {
    WindowModel& dltWindow = appeared();
    dltWindow.log().filterStore().setSearchText("brake");
    dltWindow.log().filterStore().setFilter(BundleFilter{"org.example.Editor", "editor"});
    dltWindow.log().filterStore().setProcessScope("editor");
    dltWindow.connectDLT("ecu.local", 3490);
    EXPECT_EQ(dltWindow.log().filterStore().searchText(), "brake");
    EXPECT_TRUE(dltWindow.log().filterStore().filter().has_value());
    EXPECT_EQ(dltWindow.log().filterStore().processScope(), std::nullopt);

    WindowModel& remoteWindow = appeared();
    remoteWindow.log().filterStore().setSearchText("kernel");
    remoteWindow.log().filterStore().setFilter(BundleFilter{"org.example.Editor", "editor"});
    remoteWindow.connectRemoteMac("studio.local", 9000, "", "debug");
    EXPECT_EQ(remoteWindow.log().filterStore().searchText(), "kernel");
    EXPECT_EQ(remoteWindow.log().filterStore().filter(), std::nullopt);
    // The remote computer's app picks are not saved, so they cannot come back later as picks for
    // this computer.
    EXPECT_FALSE(remoteWindow.log().remoteWatchModel()->persistsPicks());
    // The host, port and level are settings every window shares.
    EXPECT_EQ(dltWindow.sheets().remoteHost(), "studio.local");
    EXPECT_EQ(dltWindow.sheets().remotePort(), "9000");
    EXPECT_EQ(dltWindow.sheets().remoteLevel(), "debug");
    EXPECT_EQ(log.matching("connecting remote computer studio.local:9000").size(), 1u);
}

// The token is trimmed first, and the trimmed text is both sent and kept: " \tpadded\t " becomes
// "padded" in the source and in the keyring. Text that trims to nothing counts as no token, which
// also erases the one kept before.
TEST_F(WindowModelTest, TheRelayTokenIsTrimmedAndKeptInTheKeyringPerHostAndPort) {
    struct Case {
        const char* token;
        std::optional<std::string> sent;
    };
    const Case cases[] = {{"sekrit", "sekrit"}, {" \tpadded\t ", "padded"}, {"   ", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        // A token is stored at the start of each pass so that the blank cases show an erasure.
        // Without it they would pass even if a blank token left the keyring alone.
        RelayTokenKeychain::saveToken(secrets, std::string("old"), "studio.local", 21570);
        WindowModel& window = appeared();
        window.connectRemoteMac("studio.local", 21570, c.token, "default");
        EXPECT_EQ(window.log().remoteSource()->token(), c.sent);
        EXPECT_EQ(RelayTokenKeychain::readToken(secrets, "studio.local", 21570), c.sent);
        // The neighbouring port has no token, which shows that the port is part of the key and
        // that a token for one relay is not handed to another on the same host.
        EXPECT_EQ(RelayTokenKeychain::readToken(secrets, "studio.local", 21571), std::nullopt);
    }
}

// The token field is filled when the sheet is opened, from the host and port saved at that moment.
// Three outcomes are told apart: a stored token replaces the field, a port that does not parse
// leaves it alone, and a valid pair without a token empties it so that another relay's token is
// not sent.
TEST_F(WindowModelTest, TheRemoteSheetOpensWithTheKeyringsTokenForTheSavedHostAndPort) {
    RelayTokenKeychain::saveToken(secrets, std::string("stored"), "studio.local", 9000);
    WindowModel& window = appeared();
    window.sheets().setRemoteHost("studio.local");
    window.sheets().setRemotePort("9000");
    window.performHomeAction(HomeAction::connectRemoteMac);
    EXPECT_TRUE(window.sheets().showRemoteConnect());
    EXPECT_EQ(window.sheets().remoteToken(), "stored");

    // A port that is no number leaves the token field as it was.
    window.sheets().setShowRemoteConnect(false);
    window.sheets().setRemoteToken("typed");
    // "90x" starts with digits but is not a number as a whole. Reading just the leading 90 would
    // look up a different port and overwrite what was typed.
    window.sheets().setRemotePort("90x");
    window.performHomeAction(HomeAction::connectRemoteMac);
    EXPECT_TRUE(window.sheets().showRemoteConnect());
    EXPECT_EQ(window.sheets().remoteToken(), "typed");

    // No token kept for the pair: the field empties.
    window.sheets().setRemotePort("9001");
    window.performHomeAction(HomeAction::connectRemoteMac);
    EXPECT_EQ(window.sheets().remoteToken(), "");

    window.performHomeAction(HomeAction::connectDLTServer);
    EXPECT_TRUE(window.sheets().showDLTConnect());
    window.performHomeAction(HomeAction::connectAndroid);
    EXPECT_TRUE(window.sheets().showAndroidConnect());
    window.performHomeAction(HomeAction::aiTools);
    // None of these actions leaves the home screen by itself: they show sheets, and the mode
    // changes when a connection is made.
    EXPECT_EQ(window.mode(), Mode(WindowModes::Chooser{}));
}

TEST_F(WindowModelTest, AFileOfAnUnknownKindRaisesTheFileAlertAndChangesNothingElse) {
    // A readable file is opened in another window first so that the recent list is not empty. The
    // comparisons further down then show that the refused file neither joined the list nor
    // displaced an entry.
    const std::string known = ndjsonFile("known.ndjson");
    WindowModel& window = appeared();
    window.openFile(known);
    window.windowClosed();
    WindowModel& home = appeared();
    const std::vector<std::string> recents = home.recents();
    LogStore* const store = &home.log().store();
    QSignalSpy alerts(&home.sheets(), &WindowSheets::alertsChanged);

    const std::string unknown = file("notes.xyz", "text");
    home.openFile(unknown);
    EXPECT_EQ(home.sheets().loadError(), WindowTesting::refusedAs("notes.xyz."));
    const std::vector<WindowModel::Alert> raised{{WindowModel::AlertKind::loadError, "Couldn't open the file",
                                                  QString::fromStdString(WindowTesting::refusedAs("notes.xyz."))}};
    EXPECT_EQ(home.sheets().alerts(), raised);
    EXPECT_EQ(home.mode(), Mode(WindowModes::Chooser{}));
    EXPECT_EQ(&home.log().store(), store);
    EXPECT_EQ(home.recents(), recents);
    // The list is checked in the settings as well as in the window, because a refused file written
    // there would turn up in the next window.
    EXPECT_EQ(SourceRegistry::recentFiles(settings), recents);

    home.sheets().dismissAlert(WindowModel::AlertKind::loadError);
    EXPECT_EQ(home.sheets().loadError(), std::nullopt);
    EXPECT_TRUE(home.sheets().alerts().empty());
    home.openFile(unknown);
    EXPECT_EQ(home.sheets().loadError(), WindowTesting::refusedAs("notes.xyz."));
    // Three changes: the first refusal raises the alert, dismissing it clears it, and the second
    // refusal raises it again. The same file refused twice has to alert twice.
    EXPECT_EQ(alerts.count(), 3);

    // A window of the file group stays in file mode, with no import.
    WindowModel& fileWindow = appeared(unknown);
    // Unlike the home screen, a window built for a file keeps its file mode after a refusal. It
    // has no home screen to fall back to, so the missing controller and the load error are what
    // tell that nothing was imported.
    EXPECT_EQ(fileWindow.mode(), Mode(WindowModes::File{unknown}));
    EXPECT_EQ(fileWindow.log().fileController(), nullptr);
    EXPECT_TRUE(fileWindow.sheets().loadError().has_value());
}

// A file of a known kind that cannot be opened raises the file alert with the system's reason
// and leaves the window where it was: no window claims to show it, and it is no recent file.
// Its kind's store and search do not stay behind either: a console file opened next still goes
// into a console store.
TEST_F(WindowModelTest, AFileThatCannotBeOpenedRaisesTheFileAlertWithItsReason) {
    WindowModel& home = appeared();
    const std::vector<std::string> recents = home.recents();
    // The name alone makes this a DLT file, so the kind is known before opening fails. That is the
    // case in which a store of the wrong kind could stay behind, and the descriptor checks below
    // look for it.
    home.openFile(dir.file("gone.dlt"));
    EXPECT_EQ(home.sheets().loadError(), "Couldn't open gone.dlt: No such file or directory.");
    ASSERT_EQ(home.sheets().alerts().size(), 1u);
    EXPECT_EQ(home.sheets().alerts()[0].title, "Couldn't open the file");
    EXPECT_EQ(home.mode(), Mode(WindowModes::Chooser{}));
    EXPECT_EQ(home.log().fileController(), nullptr);
    EXPECT_EQ(home.recents(), recents);
    EXPECT_EQ(home.log().store().descriptor().id, SourceDescriptor::console().id);
    EXPECT_EQ(home.log().searchModel().descriptor().id, SourceDescriptor::console().id);
    EXPECT_EQ(home.log().filterStore().descriptor().id, SourceDescriptor::console().id);
    home.sheets().dismissAlert(WindowModel::AlertKind::loadError);

    // The follow-up import goes through the path that keeps the home screen's store. If the failed
    // attempt had left a DLT store in place, these console rows would end up in it.
    home.openFile(ndjsonFile());
    EXPECT_EQ(WindowModes::kindOf(home.mode()), WindowMode::file);
    EXPECT_EQ(home.log().store().descriptor().id, SourceDescriptor::console().id);
}

// A file that is no text Lumivane reads (random bytes named .logcat, UTF-16 text under any name)
// raises the file alert with the words the tool's load_file gives too, and opens no window for it.
TEST_F(WindowModelTest, AFileThatIsNoReadableTextRaisesTheFileAlertAndOpensNoWindow) {
    const std::string utf16 = TestSupport::readFile(TestSupport::fixturePath("logcat/powershell-color.log"));
    const std::string noise = file("noise.logcat",
                                   TestSupport::readFile(TestSupport::fixturePath("logcat/random-bytes.logcat")));
    // The expected words are worked out by the same functions the opening uses, from the same
    // first headBytes bytes of the file. The table holds the three situations: noise under a known
    // suffix, UTF-16 under a .log name, and UTF-16 under a name without a suffix.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {noise, FileContents::notText(TestSupport::firstBytes(noise, FileOpening::headBytes), "noise.logcat",
                                      SourceDescriptor::logcat())
                    .value_or("")},
        {file("headset.log", utf16),
         FileContents::notUtf8(TestSupport::firstBytes(dir.file("headset.log"), FileOpening::headBytes), "headset.log")
             .value_or("")},
        {file("headset", utf16),
         FileContents::notUtf8(TestSupport::firstBytes(dir.file("headset"), FileOpening::headBytes), "headset")
             .value_or("")},
    };
    WindowModel& home = appeared();
    const std::vector<std::string> recents = home.recents();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // value_or("") above turns "nothing wrong with this file" into an empty message. Stopping
        // here keeps such a case from being compared as if it were a real expectation.
        ASSERT_FALSE(c.message.empty());
        home.openFile(c.path);
        EXPECT_EQ(home.sheets().alerts(),
                  (std::vector<WindowModel::Alert>{{WindowModel::AlertKind::loadError, "Couldn't open the file",
                                                    QString::fromStdString(c.message)}}));
        EXPECT_EQ(home.mode(), Mode(WindowModes::Chooser{}));
        EXPECT_EQ(home.log().fileController(), nullptr);
        EXPECT_EQ(home.recents(), recents);
        EXPECT_EQ(home.log().store().descriptor().id, SourceDescriptor::console().id);
        home.sheets().dismissAlert(WindowModel::AlertKind::loadError);
    }
    // The loop compares the alert with words made by the same functions, so it would not notice a
    // change in the wording itself. These two checks pin the start of the text as literals.
    EXPECT_TRUE(cases[0].message.starts_with("noise.logcat is not a text log: ")) << cases[0].message;
    EXPECT_TRUE(cases[2].message.starts_with("headset is UTF-16 text")) << cases[2].message;
}

// A folder is named a folder, with the folders that do open; a file keeps the file's words.
TEST_F(WindowModelTest, AFolderOfNoKnownKindIsNamedAFolder) {
    // The folder is left empty, so it holds no .journal file and is refused. Its title and message
    // differ from those of a file.
    ASSERT_EQ(::mkdir(dir.file("somedir").c_str(), 0700), 0);
    struct Case {
        std::string path;
        std::string title;
        std::string message;
    };
    // The second case repeats the folder with a trailing slash, as a path typed or dropped may
    // have it. Taking the last path component as it stands would give an empty name there; the
    // message has to say somedir both times.
    const Case cases[] = {
        {dir.file("somedir"), "Couldn't open the folder",
         WindowTesting::refusedAs("the folder somedir: it holds no .journal files.")},
        {dir.file("somedir") + "/", "Couldn't open the folder",
         WindowTesting::refusedAs("the folder somedir: it holds no .journal files.")},
        {file("notes.xyz", "text"), "Couldn't open the file", WindowTesting::refusedAs("notes.xyz.")},
    };
    WindowModel& home = appeared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        home.openFile(c.path);
        const std::vector<WindowModel::Alert> raised{
            {WindowModel::AlertKind::loadError, QString::fromStdString(c.title), QString::fromStdString(c.message)}};
        EXPECT_EQ(home.sheets().alerts(), raised);
        EXPECT_EQ(home.mode(), Mode(WindowModes::Chooser{}));
        home.sheets().dismissAlert(WindowModel::AlertKind::loadError);
    }
}

// The file group's window opens its file before it is shown; one that cannot be opened answers
// the alert instead of raising it, and does not try again when it appears.
TEST_F(WindowModelTest, TheInitialFileOpensBeforeTheWindowAppears) {
    const std::string gone = dir.file("gone.logcat");
    WindowModel& refused = open(gone);
    // The spy is set up before the attempt, so an alert raised and cleared again in between would
    // still be counted.
    QSignalSpy alerts(&refused.sheets(), &WindowSheets::alertsChanged);
    const auto failed = refused.openInitialFile();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->title, "Couldn't open the file");
    EXPECT_EQ(failed->message, "Couldn't open gone.logcat: No such file or directory.");
    EXPECT_TRUE(refused.sheets().alerts().empty()) << "the window that would raise it is never shown";
    EXPECT_EQ(refused.log().fileController(), nullptr);
    EXPECT_EQ(refused.openInitialFile(), std::nullopt) << "tried once";
    refused.windowAppeared();
    EXPECT_EQ(alerts.count(), 0);

    const std::string known = ndjsonFile("known.ndjson");
    WindowModel& opened = open(known);
    EXPECT_EQ(opened.openInitialFile(), std::nullopt);
    FileCaptureController* controller = opened.log().fileController();
    ASSERT_NE(controller, nullptr);
    opened.windowAppeared();
    // The same controller as before shows that appearing did not start a second import, which
    // would have replaced it.
    EXPECT_EQ(opened.log().fileController(), controller) << "not opened again";
    EXPECT_EQ(opened.mode(), Mode(WindowModes::File{known}));
}

// The table's "Copy as NDJSON" of rows of every level, with the fields it writes, saved as a
// .ndjson file and opened in a window: the rows read back copy as the same text. The copy writes
// "Error", which the import once read as no level (every row Info), and its file, function, line
// and context were read as nothing.
TEST_F(WindowModelTest, RowsCopiedAsNDJSONAndSavedOpenBackWithTheirLevelsAndFields) {
    using L = LumivaneLogLevel;
    std::vector<LogRow> rows;
    // The start has a fraction of one microsecond and the step is 1.25 seconds, so the six rows
    // run from ….000001 to 6.25 seconds later. Losing the microseconds on the way would change the
    // copied text.
    double at = 1'766'656'800.000001;
    for (const L level : {L::Trace, L::Debug, L::Info, L::Warning, L::Error, L::Fatal}) {
        const std::string name(LogLevel::name(level));
        // The message holds a tab and quotation marks, which JSON has to escape on the way out and
        // restore on the way in.
        rows.push_back(ConsoleBridge::logRow(at, level, name + " line\twith \"quotes\"", {.process = "app"}));
        at += 1.25;
    }
    // The fields the copy writes besides these, each on its own row and all on one.
    rows[1] = ConsoleBridge::logRow(rows[1].timestamp, L::Debug, "located",
                                    {.process = "worker",
                                     .subsystem = "io.net",
                                     .file = "/src/net/client.c",
                                     .function = "fetch(url:)",
                                     .line = 42});
    rows[4] = ConsoleBridge::logRow(rows[4].timestamp, L::Error, "with context",
                                    {.context = RowContext{{"status", "503"}, {"B", "upper"}}, .process = "db"});
    // The seventh row carries the remaining combinations, among them a relative file path and a
    // negative line number, which have to come back unchanged.
    rows.push_back(ConsoleBridge::logRow(at, L::Warning, "everything",
                                         {.context = RowContext{{"k", "v"}},
                                          .process = "app",
                                          .subsystem = "s",
                                          .file = "rel/f.swift",
                                          .function = "f()",
                                          .line = -3}));
    const std::string copied = RowCopy::text(rows, CopyFormat::ndjson, SourceDescriptor::console());
    const std::string saved = file("copied rows.ndjson", copied + "\n");

    WindowModel& window = appeared();
    window.openFile(saved);
    FileCaptureController* const controller = window.log().fileController();
    ASSERT_NE(controller, nullptr);
    // Seven is the six levels plus the row added after them. Both conditions are awaited because
    // rows() is asked for the indexes 0 to 6 next, and the store must have them by then.
    ASSERT_TRUE(runUntil([&] { return controller->isComplete() && window.log().store().rowCount() == 7; }));
    EXPECT_EQ(controller->error(), std::nullopt);
    std::vector<int64_t> indexes(rows.size());
    for (size_t i = 0; i < indexes.size(); ++i) indexes[i] = static_cast<int64_t>(i);
    std::vector<LogRow> read;
    for (const auto& entry : window.log().store().rows(indexes)) read.push_back(entry.row);
    ASSERT_EQ(read.size(), rows.size());
    // Levels are compared row by row before the texts, so a lost level is reported with its index
    // instead of as a difference somewhere in a long string.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(read[i].level, rows[i].level) << i;
    EXPECT_EQ(RowCopy::text(read, CopyFormat::ndjson, SourceDescriptor::console()), copied);
}

// Files dropped on a window: on the home screen the first opens there and the rest each in a
// window of its own; a log window keeps its log and opens every one in a window of its own.
TEST_F(WindowModelTest, DroppedFilesEachOpenTheFirstOnTheHomeScreenThere) {
    const std::string first = ndjsonFile("first.ndjson");
    const std::string second = logcatFile();
    const std::string third = dltFile();
    WindowModel& home = appeared();
    home.openDropped({first, second, third});
    EXPECT_EQ(home.mode(), Mode(WindowModes::File{first}));
    // The remaining files go out in one request, in the order they were dropped, not in one
    // request per file.
    ASSERT_EQ(fileWindowsAsked.size(), 1u);
    EXPECT_EQ(fileWindowsAsked[0], (std::vector<std::string>{second, third}));

    home.openDropped({third});
    EXPECT_EQ(home.mode(), Mode(WindowModes::File{first})) << "the log stays";
    ASSERT_EQ(fileWindowsAsked.size(), 2u);
    EXPECT_EQ(fileWindowsAsked[1], (std::vector<std::string>{third}));

    WindowModel& other = appeared();
    other.openDropped({second});
    EXPECT_EQ(other.mode(), Mode(WindowModes::File{second}));
    EXPECT_EQ(fileWindowsAsked.size(), 2u) << "one file on the home screen asks for no other window";
}

TEST_F(WindowModelTest, RecentFilesMoveToTheFrontAndKeepTen) {
    // Eleven files for a list that holds ten: the first ten fill it, and the last one is kept back
    // to push an entry out.
    std::vector<std::string> paths;
    for (int i = 0; i < 11; ++i) paths.push_back(ndjsonFile("capture" + std::to_string(i) + ".ndjson"));
    // Each file opens in a home screen window of its own. The list is then newest first, from
    // capture9 down to capture0.
    for (int i = 0; i < 10; ++i) {
        appeared().openFile(paths[i]);
    }
    WindowModel& window = appeared();
    ASSERT_EQ(window.recents().size(), 10u);
    EXPECT_EQ(window.recents().front(), paths[9]);

    // Opening an entry already listed moves it: the list becomes 4, 9, 8, 7, 6, 5, 3, 2, 1, 0,
    // still ten long.
    window.openFile(paths[4]);
    EXPECT_EQ(window.recents().front(), paths[4]);
    EXPECT_EQ(window.recents().size(), 10u);
    // The two iterators come from two calls of recents(), so it has to return a reference to one
    // list. Returning a copy would pair iterators of different vectors.
    EXPECT_EQ(std::count(window.recents().begin(), window.recents().end(), paths[4]), 1);

    WindowModel& next = appeared();
    next.openFile(paths[10]);
    ASSERT_EQ(next.recents().size(), 10u);
    EXPECT_EQ(next.recents().front(), paths[10]);
    // Opening capture10 gives 10, 4, 9, 8, 7, 6, 5, 3, 2, 1. The oldest entry, capture0, is the
    // one that drops off.
    EXPECT_EQ(std::find(next.recents().begin(), next.recents().end(), paths[0]), next.recents().end());

    next.clearRecents();
    EXPECT_TRUE(next.recents().empty());
    // Clearing removes the key from the settings instead of storing an empty list under it.
    EXPECT_FALSE(settings.contains(SourceRegistry::recentFilesKey));
}

TEST_F(WindowModelTest, TheActivityIsHeldExactlyWhileASourceTakesRows) {
    WindowModel& window = appeared();
    // Counts the changes of the capturing flag, which must move exactly twice in this window's
    // life: on when the server answers and off when it goes away.
    QSignalSpy capturing(&window.log(), &WindowLog::isCapturingChanged);
    window.connectDLT("ecu.local", 3490);
    ASSERT_TRUE(runUntil([&] { return window.log().isCapturing(); }));
    EXPECT_TRUE(window.log().activity().holding());

    // The server goes away: the reader ends and the activity is let go.
    {
        std::lock_guard guard(peersLock);
        ASSERT_EQ(peers.size(), 1u);
        ::close(peers.front());
        peers.clear();
    }
    ASSERT_TRUE(runUntil([&] { return !window.log().isCapturing(); }));
    EXPECT_FALSE(window.log().activity().holding());
    // One change for the start and one for the end; a flicker in between would show as a higher
    // count.
    EXPECT_EQ(capturing.count(), 2);

    // An instance window holds it from the start; closing lets it go.
    WindowModel& instanceWindow = appeared();
    instanceWindow.attach(makeInstance());
    EXPECT_TRUE(instanceWindow.log().isCapturing());
    EXPECT_TRUE(instanceWindow.log().activity().holding());
    instanceWindow.windowClosed();
    EXPECT_FALSE(instanceWindow.log().activity().holding());

    // An import never holds it.
    WindowModel& fileWindow = appeared();
    fileWindow.openFile(ndjsonFile());
    // Gives the import time to run, so the checks below cover a file that was being read and not
    // just one that was asked for.
    runFor(50ms);
    EXPECT_FALSE(fileWindow.log().isCapturing());
    EXPECT_FALSE(fileWindow.log().activity().holding());
}

// Converts a setting in gigabytes to bytes and hands it to whatever takes rows. An import is left
// at 0, so a limit meant for open-ended captures does not cut a file the user asked to read.
TEST_F(WindowModelTest, TheStorageLimitReachesEveryRunningCaptureButNoImport) {
    struct Case {
        double gigabytes;
        int64_t bytes;
    };
    // Gigabytes are multiplied by 1,000,000,000, so 0.1 gives 100,000,000. Negative values and NaN
    // become 0. 1e10 would give 1e19, above the int64_t maximum of about 9.22e18, so it and
    // infinity stop at that maximum: converting such a double directly is undefined in C++.
    const Case cases[] = {
        {0.1, 100'000'000},
        {10, 10'000'000'000},
        {0, 0},
        {-1, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e10, std::numeric_limits<int64_t>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
    };
    WindowModel& dltWindow = appeared();
    dltWindow.connectDLT("ecu.local", 3490);
    WindowModel& instanceWindow = appeared();
    instanceWindow.attach(makeInstance());
    WindowModel& fileWindow = appeared();
    fileWindow.openFile(dltFile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gigabytes);
        for (auto* window : {&dltWindow, &instanceWindow, &fileWindow}) window->log().applyStorageLimit(c.gigabytes);
        EXPECT_EQ(dltWindow.log().dltSource()->session().maxBytes(), c.bytes);
        EXPECT_EQ(instanceWindow.log().attached()->maxBytes(), c.bytes);
        // The limit is checked on the instance and on its session, because the instance has to
        // pass it on to the session it is running as well as remember it.
        EXPECT_EQ(instanceWindow.log().attached()->session().maxBytes(), c.bytes);
        EXPECT_EQ(fileWindow.log().fileController()->session().maxBytes(), 0);
    }

    // A change of the setting reaches every window at once; new captures start with it.
    settings.setReal(WindowLog::maxSizeKey, 0.1);
    EXPECT_EQ(dltWindow.log().dltSource()->session().maxBytes(), 100'000'000);
    EXPECT_EQ(instanceWindow.log().attached()->maxBytes(), 100'000'000);
    EXPECT_EQ(instanceWindow.log().storageByteLimit(), 100'000'000);
    WindowModel& androidWindow = appeared();
    androidWindow.connectAndroid("emulator-5554");
    EXPECT_EQ(androidWindow.log().androidSource()->session().maxBytes(), 100'000'000);
    WindowModel& deviceWindow = appeared();
    deviceWindow.showDevice(deviceCapture());
    // The device's source was made outside the window and without a limit; showing it is the step
    // that applies the setting.
    EXPECT_EQ(deviceWindow.log().source()->session().maxBytes(), 100'000'000);
    EXPECT_EQ(fileWindow.log().fileController()->session().maxBytes(), 0);
}

// Attaching differs from connecting in that the search text and the app filter are both dropped,
// and the store shown is the instance's own and not one the window made.
TEST_F(WindowModelTest, AnAttachedInstancesStoreIsShownFollowedAndDiscardedWithTheWindow) {
    WindowModel& window = appeared();
    window.log().filterStore().setSearchText("kept?");
    window.log().filterStore().setFilter(BundleFilter{"org.example.Editor", "editor"});
    auto attached = makeInstance("logcat");
    // The test keeps its own shared pointer to the instance until the end. The file still has to
    // go when the window closes, so deleting it cannot be left to the last owner.
    const std::string instancePath = attached->store().path();
    window.attach(attached);
    EXPECT_EQ(&window.log().store(), &attached->store());
    EXPECT_EQ(window.log().filterStore().searchText(), "");
    EXPECT_EQ(window.log().filterStore().filter(), std::nullopt);
    EXPECT_EQ(window.log().searchModel().descriptor().id, "logcat");
    EXPECT_EQ(log.matching("attach: shown in a window address=127.0.0.1:4242").size(), 1u);
    // An attempt to reach the instance shows that attaching also started following it. It happens
    // later than the call, hence the wait.
    ASSERT_TRUE(runUntil([&] { return instance->attempts >= 1; }));

    window.windowClosed();
    EXPECT_FALSE(exists(instancePath));
    EXPECT_EQ(window.log().attached(), nullptr);
}

// The store of an attached instance can be replaced while the window shows it. The window has to
// follow to the new store, and whether the search is kept depends on whether the kind of log
// changed.
TEST_F(WindowModelTest, AnInstanceThatStartsOverWithAnotherKindOfSourceGetsANewStoreAndAnEmptySearch) {
    WindowModel& window = appeared();
    window.attach(makeInstance("console"));
    SearchBarModel* const chips = &window.log().searchModel();
    chips->setCommitted({"level:error"});
    window.log().filterStore().setSearchText("level:error");
    LogStore* const first = &window.log().store();
    const std::string firstPath = first->path();

    // The same kind keeps the chips and the text.
    window.log().followAttachedStore();
    EXPECT_EQ(&window.log().searchModel(), chips);
    EXPECT_EQ(window.log().filterStore().searchText(), "level:error");

    ASSERT_TRUE(runUntil([&] { return !instance->requests.empty(); }));
    // The spy starts before the new beginning is sent, so the one change expected is counted from
    // its cause on.
    QSignalSpy stores(&window.log(), &WindowLog::storeChanged);
    // The stream now announces a logcat source, while the window was attached to a console one.
    // The committed chips and the text belong to console fields, so they are not carried over.
    AttachedInstanceTesting::begin(instance->requests.front().stream, "s1", 0, "logcat");
    ASSERT_TRUE(runUntil([&] { return stores.count() > 0; }));
    EXPECT_EQ(stores.count(), 1);
    EXPECT_EQ(&window.log().store(), &window.log().attached()->store());
    EXPECT_NE(window.log().store().path(), firstPath);
    EXPECT_NE(&window.log().searchModel(), chips);
    EXPECT_TRUE(window.log().searchModel().committed().empty());
    EXPECT_EQ(window.log().searchModel().descriptor().id, "logcat");
    EXPECT_EQ(window.log().filterStore().descriptor().id, "logcat");
    EXPECT_EQ(window.log().filterStore().searchText(), "");

    const std::string shown = window.log().store().path();
    window.windowClosed();
    EXPECT_FALSE(exists(shown));
}

// Three windows are offered one instance. The first is busy with a DLT server, so the instance
// goes to the second, the earliest still on its home screen, and the third stays as it was.
TEST_F(WindowModelTest, AWaitingInstanceGoesToTheFirstWindowOnItsHomeScreenOnly) {
    // The launch flags' opening publishes the instance once the directory reaches it.
    DirectoryTesting::Rig rig;
    rig.net.add("h:1", DirectoryTesting::statusNamed("Lumivane 1"));
    instance->status = DirectoryTesting::statusNamed("Lumivane 1");
    InstanceOpening::Setup openingSetup;
    // The opening runs on the rig's clock, which moves only when the test advances it. Without the
    // advance further down its timed step would not come.
    openingSetup.timekeeper = &rig.time;
    openingSetup.make = [this](const InstanceAttachment& attachment) { return makeInstance(attachment); };
    InstanceOpening opening(std::move(openingSetup));
    InstanceLaunchOptions options;
    options.search = false;
    // The directory is made before the address is put into the options, so it does not know the
    // address from the start. The opening gets it with the options, and the directory through
    // addAddress.
    auto directory = rig.make(options);
    options.open = {{"h", 1}};
    directory->watch();

    auto windowSetup = [&] {
        auto s = setup();
        s.instanceOpening = &opening;
        return s;
    };
    // These windows are not kept in the fixture's list because they point to the local opening.
    // The list is cleared in TearDown, after the opening is gone; as a later local, this vector is
    // destroyed before it.
    std::vector<std::unique_ptr<WindowModel>> own;
    for (int i = 0; i < 3; ++i) {
        own.push_back(std::make_unique<WindowModel>(windowSetup()));
        own.back()->windowAppeared();
    }
    WindowModel& busy = *own[0];
    WindowModel& first = *own[1];
    WindowModel& second = *own[2];
    busy.connectDLT("ecu.local", 3490);

    opening.openFromLaunchOptions(options, *directory);
    directory->addAddress({"h", 1});
    // Waits for the directory to be connected before the clock is moved, so that the advance finds
    // the instance reachable.
    ASSERT_TRUE(DirectoryTesting::settle([&] {
        const auto entry = directory->entry(InstanceOrigin::address({"h", 1}));
        return entry && entry->link == InstanceDirectory::Link::connected();
    }));
    rig.time.advance(100ms);
    // The wait accepts either window, so an instance that lands in the wrong one fails the checks
    // below straight away instead of running into a timeout.
    ASSERT_TRUE(DirectoryTesting::settle(
        [&] { return first.log().attached() != nullptr || second.log().attached() != nullptr; }));
    EXPECT_EQ(opening.waiting(), nullptr);
    EXPECT_EQ(busy.mode(), Mode(WindowModes::Server{"ecu.local", 3490}));
    EXPECT_EQ(first.mode(), Mode(WindowModes::Instance{}));
    EXPECT_EQ(second.mode(), Mode(WindowModes::Chooser{}));
    EXPECT_EQ(second.log().attached(), nullptr);

    // Windows are closed and the directory stops watching while the opening, the rig and its clock
    // still exist. The last turn of the event loop lets what they queued finish before the locals
    // go.
    for (auto& window : own) window->windowClosed();
    directory->unwatch();
    runFor(30ms);
}

// The window takes over the very store and source it is given and deletes its home screen store.
// The capture was not started, which the window shows the same way as one that has ended: live
// mode with the source offline.
TEST_F(WindowModelTest, ADeviceCaptureTakesTheWindowsPlaceAndShowsAsOfflineWhenItHasEnded) {
    WindowModel& window = appeared();
    const std::string homePath = window.log().store().path();
    auto capture = deviceCapture();
    window.showDevice(capture);
    EXPECT_FALSE(exists(homePath));
    EXPECT_EQ(&window.log().store(), capture.store.get());
    EXPECT_EQ(window.log().source(), capture.source.get());
    EXPECT_EQ(window.log().activeSource(), capture.ref);
    EXPECT_TRUE(window.log().sourceOffline());
    EXPECT_EQ(window.mode(), Mode(WindowModes::Live{}));
    EXPECT_EQ(log.matching("device: shown in a window udid=00008110-AA").size(), 1u);
    window.windowClosed();
    // The local capture still holds the store here, so the missing file shows that closing deleted
    // it and not the store's last owner.
    EXPECT_FALSE(exists(capture.store->path()));
}

// A command line and the state it must lead to. The check is a function because some cases also
// have to show that a source was not made.
struct FlagCase {
    const char* name;
    std::vector<std::string> flags;
    std::function<bool(const WindowModel&)> holds;
};

// The flags are tried in a fixed order, DLT, Android, remote and then settings, whatever their
// order on the command line. The first that leaves the home screen ends the run.
// "--connect-remote" does not take a following flag as its host, while "--connect-dlt" takes the
// next argument as it stands, and a value without a host such as ":3490" does nothing.
TEST_F(WindowModelTest, TheLaunchFlagsActInOrderUntilOneLeavesTheHomeScreen) {
    const FlagCase cases[] = {
        {"dlt beats remote",
         {"--connect-dlt", "ecu.local", "--connect-remote", "studio.local"},
         [](const WindowModel& w) {
             return w.mode() == Mode(WindowModes::Server{"ecu.local", 3490}) && !w.log().remoteSource();
         }},
        {"remote followed by a flag lets Android act",
         {"--connect-remote", "--connect-android", "emulator-5554"},
         [](const WindowModel& w) {
             return w.mode() == Mode(WindowModes::Android{"emulator-5554"}) && !w.log().remoteSource();
         }},
        {"android beats remote and settings",
         {"--connect-android", "emulator-5554", "--connect-remote", "studio.local", "--open-settings"},
         [](const WindowModel& w) {
             return w.mode() == Mode(WindowModes::Android{"emulator-5554"}) && !w.log().remoteSource();
         }},
        {"remote with its default port",
         {"--connect-remote", "studio.local"},
         [](const WindowModel& w) {
             return w.mode() == Mode(WindowModes::RemoteMac{"studio.local", 21570}) &&
                    w.log().remoteSource()->level() == "default";
         }},
        {"dlt to a host named like a flag",
         {"--connect-dlt", "--connect-android"},
         [](const WindowModel& w) {
             return w.mode() == Mode(WindowModes::Server{"--connect-android", 3490});
         }},
        {"nothing usable",
         {"--connect-dlt", ":3490", "--connect-remote"},
         [](const WindowModel& w) { return w.mode() == Mode(WindowModes::Chooser{}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is built anew in each pass, because windows copy it when they are made and
        // flags of the previous case must not remain in it.
        arguments = {"/usr/bin/lumivane-app"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        WindowModel& window = appeared();
        EXPECT_TRUE(c.holds(window));
        EXPECT_EQ(settingsOpened, 0);
        // A second window acts on the same flags again.
        EXPECT_TRUE(c.holds(appeared()));
    }
}

// Autostart comes before the other flags and leaves the home screen, so the DLT, remote and
// settings flags that follow it are not acted on.
TEST_F(WindowModelTest, TheAutostartFlagStartsALiveCaptureAndTheOtherFlagsDoNothing) {
    TestSupport::TempDir ledger;
    // Set before the window appears, since the capture starts a child process and the list of
    // children should be kept in this test's own folder.
    CaptureChildren::keepList(ledger.path());
    // Replaces the capture the window asks for with a fake program that speaks the console format,
    // so the test does not depend on the system's own log tool.
    liveSpec = LiveSourceSpec{TestSupport::fakePath("log-source"), {"stream"}, LiveSourceSpec::Wire::consoleNDJSON()};
    arguments = {"/usr/bin/lumivane-app", "--autostart-capture", "--connect-dlt",  "ecu.local",
                 "--connect-remote",      "studio.local",        "--open-settings"};
    WindowModel& window = appeared();
    EXPECT_EQ(window.mode(), Mode(WindowModes::Live{}));
    EXPECT_NE(window.log().source(), nullptr);
    EXPECT_EQ(window.log().dltSource(), nullptr);
    EXPECT_EQ(window.log().remoteSource(), nullptr);
    // Settings tabs are selected a turn later than the window opens, so the checks wait a moment
    // before concluding that nothing was opened.
    runFor(20ms);
    EXPECT_EQ(settingsOpened, 0);
    EXPECT_TRUE(tabsSelected.empty());

    window.windowClosed();
    // Closing the window asks the child to end, but it does so in its own time. The test waits for
    // the list to empty while the ledger folder still exists.
    EXPECT_TRUE(runUntil([] { return CaptureChildren::all().empty(); }));
    runFor(50ms);
    // The list is set through a static call and so stays in force after this test. It is pointed
    // away from the ledger before that folder's owner goes out of scope.
    CaptureChildren::keepList(ledger.path() + "-gone");
}

// Opening settings and choosing the tab are separate steps: the first happens as the window
// appears, the second after the event loop has turned, when the settings window can take the
// choice. Without a label no tab is asked for.
TEST_F(WindowModelTest, OpenSettingsOpensTheWindowAndOneTurnLaterItsTab) {
    arguments = {"/usr/bin/lumivane-app", "--open-settings"};
    appeared();
    runFor(20ms);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_TRUE(tabsSelected.empty());

    arguments = {"/usr/bin/lumivane-app", "--open-settings", "Diagnostics"};
    appeared();
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_TRUE(tabsSelected.empty());  // not before the settings window has had its turn
    ASSERT_TRUE(runUntil([&] { return !tabsSelected.empty(); }));
    EXPECT_EQ(tabsSelected, std::vector<QString>{"Diagnostics"});

    // A following flag is not taken as a tab's label, so the count of tabs stays at the one chosen
    // before. "--connect-android" has no device here and leaves the window on its home screen,
    // which is why settings still opens.
    arguments = {"/usr/bin/lumivane-app", "--open-settings", "--connect-android"};
    appeared();
    runFor(20ms);
    EXPECT_EQ(settingsOpened, 3);
    EXPECT_EQ(tabsSelected.size(), 1u);

    // A window of the file group never acts on the flags.
    appeared(ndjsonFile());
    runFor(20ms);
    EXPECT_EQ(settingsOpened, 3);
}

// Whether the variable is set matters, not whether it has text. A blank one still wins over the
// keyring: it trims to no token, so nothing is sent and the stored token is erased. Only when the
// variable is absent is the keyring's token used, and it is then kept as it was.
TEST_F(WindowModelTest, ConnectRemoteUsesTheEnvironmentsTokenElseTheKeyringsWhichItKeeps) {
    struct Case {
        const char* name;
        std::optional<std::string> variable;
        std::optional<std::string> stored;
        std::optional<std::string> sent;
        std::optional<std::string> keptAfter;
    };
    const Case cases[] = {
        {"variable", "from-env", "stored", "from-env", "from-env"},
        {"no variable, a stored token", std::nullopt, "stored", "stored", "stored"},
        {"no variable, nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"blank variable", "  ", "stored", std::nullopt, std::nullopt},
        {"empty variable", "", "stored", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing nullopt clears the entry, so a token kept by the previous case does not count as
        // stored in this one.
        RelayTokenKeychain::saveToken(secrets, c.stored, "studio.local", 9000);
        arguments = {"/usr/bin/lumivane-app", "--connect-remote", "studio.local:9000"};
        environment.clear();
        if (c.variable) environment[WindowModel::relayTokenVariable] = *c.variable;
        WindowModel& window = appeared();
        ASSERT_NE(window.log().remoteSource(), nullptr);
        EXPECT_EQ(window.log().remoteSource()->token(), c.sent);
        EXPECT_EQ(RelayTokenKeychain::readToken(secrets, "studio.local", 9000), c.keptAfter);
    }
}

TEST_F(WindowModelTest, AWindowWhoseStoreCouldNotBeMadeShowsTheAlertAndStillActsOnItsFlags) {
    arguments = {"/usr/bin/lumivane-app", "--connect-dlt", "ecu.local:13400"};
    auto broken = setup();
    // The folders in this path do not exist and SQLite does not create folders, so the database
    // cannot be opened.
    broken.makeStore = [this](const SourceDescriptor& descriptor) {
        return std::make_shared<LogStore>(dir.file("missing/folder/store.sqlite"), 50ms, descriptor);
    };
    // A local window, outside the fixture's list, so TearDown does not close it. The test has to
    // do so itself at its end.
    WindowModel window(std::move(broken));
    window.windowAppeared();
    EXPECT_TRUE(window.sheets().showStoreUnavailable());
    ASSERT_EQ(window.sheets().alerts().size(), 1u);
    EXPECT_EQ(window.sheets().alerts().front().title, "Lumivane can't capture logs");
    EXPECT_EQ(window.sheets().alerts().front().message,
              "The disk is full, so Lumivane couldn't create its capture database. Free up some space, then reopen "
              "Lumivane.");
    // The failed store raises the alert without stopping the launch: the flag is still acted on,
    // with the port 13400 from the command line in place of the default 3490.
    EXPECT_EQ(window.mode(), Mode(WindowModes::Server{"ecu.local", 13400}));
    window.sheets().dismissAlert(WindowModel::AlertKind::storeUnavailable);
    EXPECT_FALSE(window.sheets().showStoreUnavailable());
    window.windowClosed();
}

}  // namespace

}  // namespace window_model_test

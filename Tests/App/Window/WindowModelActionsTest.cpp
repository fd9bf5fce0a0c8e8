// ctest-labels: threaded
// The main window's actions over stand-ins: DLT servers behind a connector the test holds, an
// instance behind a scripted connector, live captures of the fake log tool, device checks that
// answer when the test says (or the replaying go-ios), a fake adb server, and a clock the test
// moves for the delayed search.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <QSignalSpy>

#include "../Instances/AttachedInstanceTesting.hpp"
#include "../Instances/DirectoryTesting.hpp"
#include "../Sources/AndroidTesting.hpp"
#include "../Sources/SourceTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeFilePicker.hpp"
#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceDirectory.hpp"
#include "Instances/InstanceOpening.hpp"
#include "LogView/LogStore.hpp"
#include "Support/PeerProcess.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBarModel.hpp"
#include "Shell/ProductStore.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/DLTConnectionStore.hpp"
#include "Sources/DeviceOpening.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Support/AppCatalog.hpp"
#include "Support/Settings.hpp"
#include "Support/ReplayFolder.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "capture/CaptureChildren.hpp"
#include "devices/GoIOS.hpp"
#include "store/EventStore.hpp"
#include "Window/WindowModel.hpp"
#include "WindowTesting.hpp"

namespace window_model_actions_test {

namespace {

using namespace std::chrono_literals;
using AppTestSupport::runFor;
using AppTestSupport::runUntil;
using Mode = WindowModel::Mode;
using Status = SocketSource::Status;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;
using CheckResult = DeviceOpening::CheckResult;
using CheckError = DeviceOpening::CheckError;
namespace fs = std::filesystem;

// The spelling go-ios' list gives. Tests pick the same phone as "00008110-ab", so a match has to
// ignore case, and the capture takes this upper-case form.
constexpr const char* listedUdid = "00008110-AB";

// The id is the udid behind a "device:" prefix, and that id is what the capture's log line prints:
// udid "00008110-ab" gives "started device capture (device:00008110-ab)". With `streamable` false
// the window refuses the pick.
SourceRef device(const std::string& udid, const std::string& name, bool streamable = true) {
    SourceRef ref;
    ref.kind = SourceRef::Kind::device;
    ref.id = "device:" + udid;
    ref.name = name;
    ref.udid = udid;
    ref.streamable = streamable;
    ref.symbol = "iphone";
    return ref;
}

// The id is taken as given and need not hold the udid. With no udid there is nothing to aim a
// capture at, so picking such a simulator leaves a running capture of this computer as it was.
SourceRef simulator(const std::string& id, std::optional<std::string> udid) {
    SourceRef ref;
    ref.kind = SourceRef::Kind::simulator;
    ref.id = id;
    ref.name = "iPhone 16";
    ref.udid = std::move(udid);
    ref.streamable = true;
    return ref;
}

/// Device checks that answer when the test says, each with its own answer.
class HeldChecks {
public:
    // Shared between the waiting coroutine and the test: the test writes `answer`, the coroutine
    // reads it. An empty `answer` means the check is still under way.
    struct Call {
        SourceRef device;
        std::optional<CheckResult> answer;
    };

    // The returned function is no coroutine itself: it passes `this` and the device on as
    // arguments of `wait`, whose frame keeps them. The function object may therefore be a
    // temporary that is gone before the check ends, as it is in setup().
    WindowParts::DeviceCheck check() {
        return [this](SourceRef device) { return wait(this, std::move(device)); };
    }
    // In the order the checks were asked for. Entries stay after their answer, so a test compares
    // the size before and after a step instead of expecting a fixed number.
    std::vector<std::shared_ptr<Call>> calls;

private:
    // Static, with `self` as a plain parameter, so that the coroutine frame holds all it needs.
    // After the call is listed, only the shared `call` is used.
    static asio::awaitable<CheckResult> wait(HeldChecks* self, SourceRef device) {
        auto call = std::make_shared<Call>();
        call->device = std::move(device);
        // Listed before the first suspension, so a test that sees the size grow can take
        // `calls.back()` as this very check.
        self->calls.push_back(call);
        const auto executor = co_await asio::this_coro::executor;
        // Looks for the answer once a millisecond and has no time limit. A call nobody answers
        // would loop on, which is why the fixture's destructor answers those left over.
        while (!call->answer) {
            asio::steady_timer tick(executor, 1ms);
            // The timer's error goes here instead of being thrown; the loop looks at the answer
            // alone, so the outcome of the pause does not matter.
            asio::error_code ignored;
            co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        co_return *call->answer;
    }
};

/// Rows written straight into a store file, as a source would.
void putRows(const std::string& path, const SourceDescriptor& descriptor, int count) {
    // A store that cannot be opened becomes null here and fails the assertion below. That ASSERT
    // returns from this helper but not from the calling test, so callers check the row count
    // themselves where it matters.
    auto store = EventStore::open(path, false, descriptor).value_or(nullptr);
    ASSERT_TRUE(store);
    std::vector<LogRow> rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // One second apart and rising: of five rows the first is at 1800000000 and the last at
        // 1800000004, so no two share a time.
        rows[static_cast<size_t>(i)].timestamp = 1'800'000'000.0 + i;
        rows[static_cast<size_t>(i)].message = "row " + std::to_string(i);
    }
    ASSERT_TRUE(store->writer().insert(rows));
}

// Refreshes before counting, because the rows come in through another store object on the same
// file (putRows, or a capture's reader) and this one has to look again to see them.
int64_t storedRows(LogStore& store) {
    store.refresh();
    return store.totalCount();
}

/// Time for the device opening whose pauses are cut to at most 10 ms, so that its watch of a
/// capture ends soon after the capture.
class BriefTime final : public Timekeeper {
public:
    // Real time, unlike the search clock: only the pauses are shortened, so elapsed times measured
    // with it stay true.
    Duration now() const override { return Timekeeper::system().now(); }
    // The smaller of the two delays is used: a pause of 2 s becomes 10 ms, one of 3 ms stays 3 ms.
    Pending after(Duration delay, const asio::any_io_executor& executor, Step step) override {
        return Timekeeper::system().after(std::min<Duration>(delay, 10ms), executor, std::move(step));
    }
};
// A function's static rather than a member of the fixture, because the StandIns base takes the
// reference before any member of the fixture exists. It also outlives each test that uses it.
Timekeeper& briefTime() {
    static BriefTime time;
    return time;
}

class WindowModelActionsTest : public TestSupport::ReplayFolderTest, protected WindowTesting::StandIns {
protected:
    // The base gets the brief clock, and the override variable names the tools folder before the
    // links are in it. That is early enough: no tool is started until a test opens something.
    WindowModelActionsTest()
        : StandIns(ProductConfig{}, briefTime()), overrides_("LUMIVANE_TOOL_OVERRIDES", tools_.path()) {
        clearFake();
        // One replaying program stands in for both tools and tells them apart by the name it is
        // called by, as the answers do: "go-ios.list.out" for one, "xcode-select.-p.status" for
        // the other.
        fs::create_symlink(TestSupport::fakePath("replay"), tools_.file("go-ios"));
        fs::create_symlink(TestSupport::fakePath("replay"), tools_.file("xcode-select"));
        // The log tool and a simulator's log both stand in as the fake log source.
        fs::create_symlink(TestSupport::fakePath("log-source"), tools_.file("lumivane-log"));
        fs::create_symlink(TestSupport::fakePath("log-source"), tools_.file("xcrun"));
        // The list of capture children is kept in a folder of this test, so that runs side by side
        // do not share one.
        CaptureChildren::keepList(ledger_.path());
        storeDir = dir.path();
    }
    // The order matters: close the windows, release what still waits, let children and readers
    // finish, and only then destroy the windows. The folders are members and go after this body,
    // when nothing should be writing to them any more.
    ~WindowModelActionsTest() override {
        // Closing a window that a test has already closed has to be harmless, since several cases
        // close theirs and it stays in the list.
        for (auto& window : windows) window->windowClosed();
        // Ends the checks that still loop in HeldChecks::wait. A refusal is used, as a positive
        // answer could ask for a new capture during teardown.
        for (auto& call : checks.calls)
            if (!call->answer)
                call->answer = std::unexpected(CheckError{CheckError::Kind::unknownDevice, "the test is over"});
        // A capture from the launch flags that no window took over is still held here. Closing
        // windows does not reach it, and its child would keep running through the wait below.
        if (auto waiting = deviceOpening.take()) waiting->source->stop();
        // Stopped children end on their own; their readers finish before the files go.
        runUntil([] { return CaptureChildren::all().empty(); }, 5s);
        // An empty list of children does not mean their readers are done, so the event loop runs a
        // little longer for them. The result of the wait above is not checked: after 5 s teardown
        // goes on regardless.
        runFor(100ms);
        // Destroying the windows can queue more work on the event loop, and the short run after it
        // lets that happen while the fixture's members still exist.
        windows.clear();
        runFor(30ms);
        // `ledger_` is removed with the fixture, so the list is moved off that folder first.
        CaptureChildren::keepList(ledger_.path() + "-gone");
    }

    /// A live source whose end asks the system log for no drops: that query would start the
    /// log tool from a pool thread while a case changes the environment.
    static std::shared_ptr<LogProcessSource> liveSource(const std::string& dbPath, const LiveSourceSpec& spec) {
        auto source = std::make_shared<LogProcessSource>(dbPath, spec);
        // Set before the source is handed out and so before anyone can start it. The lambda
        // captures nothing, so its coroutine refers to nothing that could be gone.
        source->setDropQuery(
            [](int32_t, double) -> asio::awaitable<std::optional<StreamDrops::Report>> { co_return std::nullopt; });
        return source;
    }

    WindowParts setup() {
        WindowParts setup = StandIns::setup();
        setup.filePicker = &picker;
        // The delayed search sleeps on this clock, so typed text is not applied until a test
        // advances it.
        setup.timekeeper = &searchTime;
        // A new session path for each call, inside whatever folder `storeDir` names at that
        // moment. One test points it at a folder it then deletes to make the next store fail.
        setup.makeStore = [this](const SourceDescriptor& descriptor) {
            return std::make_shared<LogStore>(LogStore::sessionPath(storeDir), 50ms, descriptor);
        };
        setup.makeLive = [](const std::string& dbPath, const LiveSourceSpec& spec) { return liveSource(dbPath, spec); };
        // Every window's DLT source connects through the same held connector, so
        // `dltConnects.calls()` counts across all windows of a test, not per window.
        setup.makeDLT = [this](const std::string& host, uint16_t port, const std::string& dbPath) {
            return std::make_shared<DLTConnectionSource>(host, port, dbPath, nullptr, dltConnects.connector());
        };
        // The app's check with the go-ios the test names; or the checks the test answers.
        setup.checkDevice = [this](SourceRef device) -> asio::awaitable<CheckResult> {
            // Tests the outer optional: empty means the checks wait for the test. Once it is set,
            // the inner optional goes to the real check, so `goIOS.emplace(std::nullopt)` means
            // "no go-ios installed" and not "unset".
            if (!goIOS) return checks.check()(std::move(device));
            const std::string udid = device.udid.value_or("");
            return DeviceOpening::check(udid, {std::move(device)}, *goIOS);
        };
        // The port as it is now; changing the field later does not reach a window already made.
        setup.adbPort = adbPort;
        setup.openWindow = [this] { ++windowsOpened; };
        return setup;
    }

    // The windows sit behind unique_ptr, so the returned reference stays valid when a later call
    // makes the vector grow. Tests rely on that when they hold several windows at once.
    WindowModel& appeared(std::optional<WindowParts> own = std::nullopt) {
        windows.push_back(std::make_unique<WindowModel>(own ? std::move(*own) : setup()));
        windows.back()->windowAppeared();
        return *windows.back();
    }

    /// Lets the next held DLT connect succeed with a socket pair whose other end the test keeps.
    void acceptDLT() {
        // The function passed in makes the socket pair when the connect is released, not before.
        // Without this call a connect stays under way, which some tests use to keep a window in
        // the connecting state.
        dltConnects.release([this]() -> SourceTesting::HeldConnector::Result { return connectPeer(); });
    }
    /// A window connected to a DLT server.
    WindowModel& dltWindow() {
        // Returns once the source is running, so a test may pause, clear or leave at once. It uses
        // up one of the counted connects.
        WindowModel& window = appeared();
        window.connectDLT("ecu.local", 3490);
        acceptDLT();
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(runUntil([&] { return window.log().dltSource()->isRunning(); }));
        return window;
    }

    /// An edit of the search text; returns once the delayed apply sleeps.
    void type(WindowModel& window, const std::string& text) {
        window.log().filterStore().setSearchText(text);
        // Counts the pauses ever asked for, not those pending: a replaced pause may linger in the
        // pending list for a turn, so that number could not tell the new one from the old.
        const size_t before = searchTime.asked.size();
        // The pause is registered on a later turn of the event loop. Advancing the clock before
        // that would start the 250 ms from a later moment, hence the wait below.
        window.log().scheduleSearchApply();
        ASSERT_TRUE(runUntil([&] { return searchTime.asked.size() > before; }));
    }

    // The recorder gathers entries from all windows of the test, so a test that wants the lines of
    // one step calls `log.clear()` before it.
    std::vector<std::string> said(std::string_view needle) const {
        std::vector<std::string> out;
        for (const auto& entry : log.matching(needle)) out.push_back(entry.message);
        return out;
    }

    // Declared before `overrides_`, whose initialiser reads `tools_.path()`. In reverse order at
    // the end, the variable is restored before the folder it names is removed.
    TempDir tools_, ledger_;
    ScopedEnv overrides_;

public:
    // Where the next store goes. Set to the test's folder by the constructor; a test may move it
    // between two windows.
    std::string storeDir;
    FakeFilePicker picker;
    // By default a port with nothing behind it, so a window that asks for Android devices gets a
    // failed connection. Tests with a fake server set it before opening the window.
    uint16_t adbPort = closedPort;
    DirectoryTesting::FakeTime searchTime;
    SourceTesting::HeldConnector dltConnects;
    HeldChecks checks;
    /// When set, device checks are the app's, with this go-ios (none: go-ios is missing); else
    /// they wait for the test's answers.
    std::optional<std::optional<std::string>> goIOS;
    int windowsOpened = 0;
    SystemLog::Recorder log;
    // The windows of a test stay here even after they are closed; the destructor closes each again
    // and then drops them.
    std::vector<std::unique_ptr<WindowModel>> windows;
};

// --- Toolbar.

TEST_F(WindowModelActionsTest, PauseAndClearActOnTheFirstSourceOnly) {
    // A live capture and an instance: only the instance is paused, followed and cleared.
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    // With two sources in one window, pause and clear have to choose. The instance comes before
    // the live capture, and so does a DLT connection in the second part.
    WindowModel& both = appeared();
    both.startLiveCapture();
    ASSERT_TRUE(both.log().source());
    ASSERT_TRUE(both.log().source()->isRunning());
    // Its reader has the store open before the instance's store takes the window's place.
    ASSERT_TRUE(runUntil([&] { return storedRows(both.log().store()) > 0; }, 10s));
    // The run number changes when a capture is restarted, so an equal number later shows that the
    // clear left this capture alone. `isRunning()` would not show a quick stop and start.
    const int64_t run = both.log().source()->run();
    both.openInstance(attachment());
    ASSERT_TRUE(both.log().attached());
    both.log().togglePause();
    EXPECT_FALSE(both.log().attached()->isRunning());
    EXPECT_TRUE(both.log().source()->isRunning());
    both.log().togglePause();
    EXPECT_TRUE(both.log().attached()->isRunning());
    both.clearWindow();
    // Time for a wrong restart to show itself; checked at once, the run number could not yet tell.
    runFor(50ms);
    EXPECT_EQ(both.log().source()->run(), run) << "the live capture was not restarted";
    // Pausing a live capture logs "Paused log collection". No such line means the pause went to
    // the instance alone.
    EXPECT_TRUE(said("log collection").empty());

    // A DLT server and a live capture: only the connection is paused.
    WindowModel& mixed = appeared();
    mixed.startLiveCapture();
    ASSERT_TRUE(runUntil([&] { return storedRows(mixed.log().store()) > 0; }, 10s));
    // The live capture keeps running behind the connection, so the window has both and pause must
    // pick one.
    mixed.connectDLT("ecu.local", 3490);
    acceptDLT();
    ASSERT_TRUE(runUntil([&] { return mixed.log().dltSource()->isRunning(); }));
    mixed.log().togglePause();
    EXPECT_EQ(mixed.log().dltSource()->status(), Status::disconnected());
    EXPECT_TRUE(mixed.log().source()->isRunning());
    EXPECT_TRUE(said("log collection").empty());

    // A DLT connection still under way is not started a second time.
    WindowModel& connecting = appeared();
    connecting.connectDLT("ecu.local", 3491);
    // Two calls in all: the window before made the first, this one the second. It is not released,
    // so the source stays at connecting.
    ASSERT_TRUE(dltConnects.waitForCalls(2));
    connecting.log().togglePause();
    runFor(50ms);
    EXPECT_EQ(dltConnects.calls(), 2u);
    EXPECT_EQ(connecting.log().dltSource()->status(), Status::connecting());
}

TEST_F(WindowModelActionsTest, ClearingAConnectedDLTServerReconnectsIntoTheEmptiedStore) {
    WindowModel& window = dltWindow();
    // The address is kept to show that clearing empties the store in place: same object, same
    // path, no rows.
    LogStore* const store = &window.log().store();
    const std::string path = store->path();
    // Written into the window's own file as the server's rows would be; the peer socket sends
    // nothing in this test.
    putRows(path, SourceDescriptor::dlt(), 5);
    ASSERT_EQ(storedRows(*store), 5);

    window.clearWindow();
    EXPECT_EQ(&window.log().store(), store);
    EXPECT_EQ(window.log().store().path(), path);
    EXPECT_EQ(storedRows(*store), 0);
    // Stopped right after the clear, because the new connect is held until `acceptDLT()`. The
    // second call to the connector is the proof that a reconnect was asked for.
    EXPECT_FALSE(window.log().dltSource()->isRunning());
    ASSERT_TRUE(dltConnects.waitForCalls(2)) << "connected again";
    acceptDLT();
    ASSERT_TRUE(runUntil([&] { return window.log().dltSource()->isRunning(); }));

    // Paused, it is only emptied.
    window.log().togglePause();
    EXPECT_EQ(window.log().dltSource()->status(), Status::disconnected());
    putRows(path, SourceDescriptor::dlt(), 2);
    window.clearWindow();
    // Gives an unwanted reconnect time to reach the connector before the count is compared: it
    // must still be two.
    runFor(50ms);
    EXPECT_EQ(storedRows(*store), 0);
    EXPECT_EQ(dltConnects.calls(), 2u);
    EXPECT_FALSE(window.sheets().clearError());
}

TEST_F(WindowModelActionsTest, AClearThatCannotStartANewStoreSaysSoAndLeavesTheSourceStopped) {
    // The session's folder disappears under a connected DLT window.
    storeDir = dir.file("sessions");
    fs::create_directory(storeDir);
    WindowModel& dlt = dltWindow();
    // Noted while the store is intact, as the expected alert text names this path.
    const std::string lost = dlt.log().store().path();
    // The window still has its store open when the folder goes, so the failure comes from making
    // the new one, not from the running session.
    fs::remove_all(storeDir);
    dlt.clearWindow();
    // Not a full disk: the alert says what stood in the way, in the store's words.
    const StoreError missing{SQLITE_CANTOPEN, "opening " + lost, "unable to open database file"};
    // SQLite's own words are passed through. The clear fails within the call, so the alert can be
    // checked without waiting.
    EXPECT_EQ(dlt.sheets().clearError(),
              "The session was cleared, but a new one couldn't be started: " + missing.message());
    ASSERT_EQ(dlt.sheets().alerts().size(), 1u);
    EXPECT_EQ(dlt.sheets().alerts()[0].title, "Couldn't start a new session");
    runFor(50ms);
    EXPECT_FALSE(dlt.log().dltSource()->isRunning());
    // Still the first connect: with no store to write into, the source must not be started again.
    EXPECT_EQ(dltConnects.calls(), 1u);

    // An instance window whose store cannot be made again (a folder now stands at its path).
    storeDir = dir.path();
    // Held before the window opens the instance, so that no connection is made while its files are
    // swapped below.
    instance->holdConnects = true;
    WindowModel& attached = appeared();
    attached.openInstance(attachment());
    const std::string path = attached.log().store().path();
    // The database and SQLite's two side files, the write-ahead log and the shared memory.
    // Removing one that does not exist is no error. The folder put in their place makes opening a
    // database at that path fail.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
    fs::create_directory(path);
    attached.clearWindow();
    // Unlike the DLT window's alert, this one may come on a later turn, so the test waits for it.
    EXPECT_TRUE(runUntil([&] { return attached.sheets().clearError().has_value(); }));
    EXPECT_EQ(attached.sheets().clearError(), WindowAlert::instanceClearFailed);
    // Also removes a folder as long as it is empty, which this one is.
    fs::remove(path);
    instance->holdConnects = false;
}

TEST_F(WindowModelActionsTest, GoingHomeShowsAWaitingInstanceBeforeAWaitingDeviceCapture) {
    // A device capture opened from the launch flags waits while the window is busy elsewhere.
    answer({{"go-ios.list.out", std::string(R"({"deviceList":[")") + listedUdid + R"("]})"},
            {"go-ios.ostrace.sleep", "60"},
            {"xcode-select.-p.status", "1"}});
    // Brings its own network and clock for the directory and the opening, separate from the
    // window's search clock and the brief clock of the device opening.
    DirectoryTesting::Rig rig;
    rig.net.add("h:1", DirectoryTesting::statusNamed("Lumivane 1"));
    instance->status = DirectoryTesting::statusNamed("Lumivane 1");
    InstanceOpening::Setup openingSetup;
    // The opening's pauses run on the rig's clock, so the wait before it offers the instance ends
    // when the test advances time.
    openingSetup.timekeeper = &rig.time;
    openingSetup.make = [this](const InstanceAttachment& attachment) { return makeInstance(attachment, 0); };
    InstanceOpening opening(std::move(openingSetup));
    auto own = setup();
    // The window has to know the same opening object the test drives, or going home would not find
    // the waiting instance.
    own.instanceOpening = &opening;
    WindowModel& window = appeared(std::move(own));
    // The connect is never released, yet the mode is the server's from here on. That is enough to
    // count as busy, so neither the capture nor the instance is shown in this window.
    window.connectDLT("ecu.local", 3490);

    deviceOpening.captureFromLaunchArguments({"/app", "--connect-device", listedUdid}, {});
    ASSERT_TRUE(runUntil([&] { return deviceOpening.waiting().has_value(); }, 10s));
    InstanceLaunchOptions options;
    options.search = false;
    auto directory = rig.make(options);
    // Set after the directory was made: these options tell the opening which address to open,
    // while the directory gets the address through `addAddress`.
    options.open = {{"h", 1}};
    directory->watch();
    opening.openFromLaunchOptions(options, *directory);
    directory->addAddress({"h", 1});
    ASSERT_TRUE(DirectoryTesting::settle([&] {
        const auto entry = directory->entry(InstanceOrigin::address({"h", 1}));
        return entry && entry->link == InstanceDirectory::Link::connected();
    }));
    // The instance is already connected here, but the opening waits a moment on the rig's clock
    // before it offers it.
    rig.time.advance(100ms);
    ASSERT_TRUE(DirectoryTesting::settle([&] { return opening.waiting() != nullptr; }));
    EXPECT_EQ(window.mode(), Mode(WindowModes::Server{"ecu.local", 3490}));

    // Keeps the instance, so that after the opening has let go of it the window's one can be
    // compared with it.
    const auto waitingInstance = opening.waiting();
    window.goHome();
    EXPECT_EQ(window.mode(), Mode(WindowModes::Instance{}));
    EXPECT_EQ(window.log().attached(), waitingInstance.get());
    EXPECT_EQ(opening.waiting(), nullptr);
    EXPECT_TRUE(deviceOpening.waiting().has_value()) << "the capture waits for another window";

    // Home again with no instance waiting: now the capture is shown.
    const auto capture = *deviceOpening.waiting();
    // The copy taken above holds the source and its ref, which the opening gives up as soon as the
    // window takes the capture.
    window.goHome();
    EXPECT_EQ(window.mode(), Mode(WindowModes::Live{}));
    EXPECT_EQ(window.log().source(), capture.source.get());
    EXPECT_EQ(window.log().activeSource(), capture.ref);
    EXPECT_FALSE(deviceOpening.waiting().has_value());

    // `opening`, `directory` and `rig` are locals, while the window lives in the fixture until its
    // destructor. It is closed here so that it does no more work with them after they are gone.
    window.windowClosed();
    directory->unwatch();
    runFor(30ms);
}

TEST_F(WindowModelActionsTest, GoingHomeStopsAndDiscardsEverythingAndStartsOverWithAConsoleStore) {
    WindowModel& window = dltWindow();
    // Text, chips and a picked source that all differ from a new window's, so that the checks
    // after going home would notice any of them left behind.
    window.log().filterStore().setSearchText("ecu:BRK1");
    window.log().searchModel().load("ecu:BRK1", true);
    window.switchSource(device(listedUdid, "Ana's iPhone"));
    const std::string dltPath = window.log().store().path();
    auto* const dlt = window.log().dltSource();
    window.goHome();
    EXPECT_FALSE(dlt->isRunning());
    EXPECT_EQ(window.log().dltSource(), nullptr);
    EXPECT_FALSE(fs::exists(dltPath));
    // The path must differ, too: the old file is deleted, and the new console store is a session
    // of its own, not the old one emptied.
    EXPECT_NE(window.log().store().path(), dltPath);
    EXPECT_EQ(window.log().store().descriptor().id, "console");
    EXPECT_EQ(window.log().searchModel().descriptor().id, "console");
    EXPECT_TRUE(window.log().searchModel().queryText().empty());
    EXPECT_EQ(window.log().filterStore().descriptor().id, "console");
    EXPECT_EQ(window.log().filterStore().searchText(), "");
    EXPECT_EQ(window.log().activeSource(), SourceRef::thisMac());
    EXPECT_EQ(window.mode(), Mode(WindowModes::Chooser{}));
    EXPECT_FALSE(window.log().isCapturing());

    // An instance window's store (the instance's own) goes too; the instance is closed.
    window.openInstance(attachment());
    const std::string instancePath = window.log().store().path();
    // Waits until the instance has tried to connect, so that going home has a session in progress
    // to end.
    ASSERT_TRUE(runUntil([&] { return instance->attempts >= 1; }));
    window.goHome();
    EXPECT_EQ(window.log().attached(), nullptr);
    EXPECT_FALSE(fs::exists(instancePath));
    EXPECT_EQ(window.mode(), Mode(WindowModes::Chooser{}));
}

// --- Source bar and instances.

TEST_F(WindowModelActionsTest, PickingASourceRemembersItAndRestartsOnlyALiveCapture) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    const SourceRef phone = device(listedUdid, "Ana's iPhone");
    // `live` says whether a capture runs before the pick, `checks` how many device checks the pick
    // asks for, and `spec` what is captured afterwards, with none for no capture at all.
    struct Case {
        const char* name;
        bool live;
        SourceRef picked;
        SourceRef active;
        size_t checks;
        std::optional<LiveSourceSpec> spec;
    };
    const SourceRef booted = simulator("sim:A", "A-UDID");
    const SourceRef noUdid = simulator("sim:B", std::nullopt);
    // A pick at home is just remembered. While live, a simulator restarts the capture at once, but
    // a device has to be checked first; that check is left unanswered here, so the capture of this
    // computer is still the one running.
    const Case cases[] = {
        {"not streamable", true, device("0000-OFF", "Old iPad", false), SourceRef::thisMac(), 0,
         LiveSourceSpec::thisMac()},
        {"the active one", true, SourceRef::thisMac(), SourceRef::thisMac(), 0, LiveSourceSpec::thisMac()},
        {"a device at home", false, phone, phone, 0, std::nullopt},
        {"a device while live", true, phone, phone, 1, LiveSourceSpec::thisMac()},
        {"a simulator at home", false, booted, booted, 0, std::nullopt},
        {"a simulator while live", true, booted, booted, 0, LiveSourceSpec::simulator("A-UDID")},
        {"a simulator without a udid", true, noUdid, noUdid, 0, LiveSourceSpec::thisMac()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The list of checks grows over all the cases, so each compares with the count at its
        // start.
        const size_t asked = checks.calls.size();
        WindowModel& window = appeared();
        if (c.live) window.startLiveCapture();
        window.switchSource(c.picked);
        EXPECT_EQ(window.log().activeSource(), c.active);
        EXPECT_EQ(window.mode(), c.live ? Mode(WindowModes::Live{}) : Mode(WindowModes::Chooser{}));
        // A check is asked for on a later turn, so both a missing and an unwanted one need this
        // time to show.
        runFor(20ms);
        EXPECT_EQ(checks.calls.size() - asked, c.checks);
        ASSERT_EQ(window.log().source() != nullptr, c.spec.has_value());
        if (!c.spec) continue;
        EXPECT_EQ(window.log().source()->spec(), *c.spec);
        EXPECT_TRUE(window.log().source()->isRunning());
        // In this table a spec other than this computer's appears just where the pick caused a
        // restart, and the restart is what logs the line.
        const bool restarted = c.spec != LiveSourceSpec::thisMac();
        EXPECT_EQ(said("switched source"), restarted ? std::vector<std::string>{"switched source → " + c.picked.id}
                                                     : std::vector<std::string>{});
        // Ends this case's capture now, so that it does not run beside the next case's.
        window.windowClosed();
    }
}

TEST_F(WindowModelActionsTest, AnInstanceWindowTakesTheStorageLimitAsItsCap) {
    // The setting is in decimal gigabytes: 0.1 gives 100,000,000 bytes, not a power of two. Zero
    // stays zero.
    for (const auto& [gigabytes, bytes] : {std::pair{0.0, int64_t(0)}, std::pair{0.1, int64_t(100'000'000)}}) {
        SCOPED_TRACE(gigabytes);
        // Set before the window is made, so the limit is in place when the instance is opened.
        settings.setReal(WindowLog::maxSizeKey, gigabytes);
        WindowModel& window = appeared();
        const std::string homePath = window.log().store().path();
        window.openInstance(attachment());
        ASSERT_TRUE(window.log().attached());
        EXPECT_EQ(window.log().attached()->maxBytes(), bytes);
        EXPECT_EQ(window.log().attached()->session().maxBytes(), bytes);
        EXPECT_EQ(&window.log().store(), &window.log().attached()->store());
        // Opening the instance replaced the home store with the instance's own, and the file of
        // the unused session goes with it.
        EXPECT_FALSE(fs::exists(homePath));
        EXPECT_EQ(window.mode(), Mode(WindowModes::Instance{}));
    }
}

// --- Search.

TEST_F(WindowModelActionsTest, TypingAppliesOnce250MillisecondsAfterTheLastEdit) {
    WindowModel& window = appeared();
    // One signal stands for one apply, since an apply gives the store a new filter and with it a
    // new generation.
    QSignalSpy applied(&window.log().store(), &LogStore::generationChanged);
    // A hundred edits 50 ms apart take 5 s on the fake clock, twenty times the delay, yet nothing
    // is applied because each edit starts the 250 ms again.
    for (int i = 0; i < 100; ++i) {
        type(window, "word" + std::to_string(i));
        searchTime.advance(50ms);
    }
    EXPECT_EQ(applied.count(), 0);
    // A replaced apply's pause leaves the fake's list on a later turn, once its cancellation
    // has resumed it: a loaded machine may not have run that turn yet.
    EXPECT_TRUE(runUntil([&] { return searchTime.pending() == 1u; })) << searchTime.pending();
    // The loop already let 50 ms pass after the last edit, so this makes 200 ms. The next 50 ms
    // reach 250 and the apply runs.
    searchTime.advance(150ms);
    EXPECT_EQ(applied.count(), 0);
    searchTime.advance(50ms);
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(window.log().store().filter(), window.log().filterStore().query());
    EXPECT_EQ(searchTime.pending(), 0u);
}

TEST_F(WindowModelActionsTest, ACommitAppliesAtOnceAndCancelsThePendingApply) {
    WindowModel& window = appeared();
    QSignalSpy applied(&window.log().store(), &LogStore::generationChanged);
    // This pause would end at 250 ms; the commit comes at 100 ms with other text.
    type(window, "mess");
    searchTime.advance(100ms);
    window.log().filterStore().setSearchText("message");
    window.log().applySearchNow();
    EXPECT_EQ(applied.count(), 1);
    // Far past the moment the pending apply was due. A count still at one shows that it was
    // cancelled, not merely late.
    searchTime.advance(1s);
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(searchTime.pending(), 0u);
}

TEST_F(WindowModelActionsTest, ADelayedApplyNeverReachesAStoreTheWindowHasLetGo) {
    struct Case {
        const char* name;
        // One way for the window to let go of its store while an apply still sleeps.
        std::function<void(WindowModel&)> replace;
    };
    const Case cases[] = {
        {"going home", [](WindowModel& w) { w.goHome(); }},
        {"connecting a DLT server", [](WindowModel& w) { w.connectDLT("ecu.local", 3490); }},
        {"closing", [](WindowModel& w) { w.windowClosed(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowModel& window = appeared();
        // The instance keeps its store alive after the window lets go of it.
        const auto kept = makeInstance(attachment(), 0);
        // The test keeps its own hold on the instance. The old store can thus still be watched
        // after the window has dropped it, and an apply that reached it would be seen rather than
        // lost.
        window.attach(kept);
        LogStore* const old = &window.log().store();
        QSignalSpy applied(old, &LogStore::generationChanged);
        type(window, "message");
        // Leaves 150 ms to go, so the window changes while the apply is pending.
        searchTime.advance(100ms);
        c.replace(window);
        // Taken after the change, since leaving the store may itself alter it; what counts is that
        // nothing follows.
        const int before = applied.count();
        searchTime.advance(1s);
        EXPECT_EQ(applied.count(), before);
        EXPECT_EQ(searchTime.pending(), 0u);
        // The window is not the sole holder of this instance, so the test closes it itself.
        kept->close();
    }
}

TEST_F(WindowModelActionsTest, AnInspectorValueReplacesTheSearchOrWithShiftJoinsIt) {
    WindowModel& window = appeared();
    QSignalSpy applied(&window.log().store(), &LogStore::generationChanged);
    // Leaves a delayed apply pending, which the first pivot has to cancel. Otherwise "typed" would
    // come back after the last step.
    type(window, "typed");
    struct Step {
        std::string value;
        bool adding;
        std::vector<std::string> chips;
    };
    // Adding a value that is already a chip leaves the chips as they are, yet the search is still
    // applied again. Without `adding`, the value replaces every chip.
    const Step steps[] = {
        {"level:error", false, {"level:error"}},
        {"pid:4821", true, {"level:error", "pid:4821"}},
        {"pid:4821", true, {"level:error", "pid:4821"}},
        {"hello", false, {"hello"}},
    };
    // Raised once a step inside the check, so each pivot must apply exactly once, the repeated one
    // included.
    int applies = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.value);
        window.log().pivotSearch(step.value, step.adding);
        EXPECT_EQ(window.log().searchModel().committed(), step.chips);
        EXPECT_EQ(window.log().filterStore().searchText(), window.log().searchModel().queryText());
        EXPECT_EQ(applied.count(), ++applies) << "applied at once";
        EXPECT_EQ(window.log().store().filter(), window.log().filterStore().query());
    }
    EXPECT_EQ(window.log().filterStore().searchText(), "hello");
    searchTime.advance(1s);
    EXPECT_EQ(applied.count(), applies) << "the typed text's apply was cancelled";
}

// --- Live and device capture.

TEST_F(WindowModelActionsTest, ALiveWindowPausesResumesAndClearsItsCapture) {
    // The fake log tool writes nothing and keeps running: the rows are the test's.
    ScopedEnv none("LUMIVANE_FAKE_COUNT", "0");
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    WindowModel& window = appeared();
    window.startLiveCapture();
    EXPECT_EQ(said("started live capture"), std::vector<std::string>{"started live capture (mac)"});
    ASSERT_TRUE(window.log().source());
    EXPECT_EQ(window.log().source()->spec(), LiveSourceSpec::thisMac());
    EXPECT_EQ(window.log().source()->session().maxBytes(), window.log().storageByteLimit());
    EXPECT_EQ(window.mode(), Mode(WindowModes::Live{}));
    const std::string path = window.log().store().path();
    // Goes straight into the file the capture writes to, as the fake tool yields no rows of its
    // own here.
    putRows(path, SourceDescriptor::console(), 5);
    ASSERT_EQ(storedRows(window.log().store()), 5);

    // Running: emptied, and the capture goes on into the same file.
    const int64_t run = window.log().source()->run();
    // Emptying a running capture restarts it on the same file: the path stays, and the new run
    // number shows the restart.
    window.clearWindow();
    EXPECT_EQ(storedRows(window.log().store()), 0);
    EXPECT_EQ(window.log().store().path(), path);
    EXPECT_TRUE(window.log().source()->isRunning());
    EXPECT_NE(window.log().source()->run(), run);

    window.log().togglePause();
    EXPECT_FALSE(window.log().source()->isRunning());
    EXPECT_EQ(said("log collection"), std::vector<std::string>{"Paused log collection"});

    // Paused: emptied, and it stays paused.
    putRows(path, SourceDescriptor::console(), 3);
    // The capture was stopped by the user, so the clear must empty the store without starting it
    // again.
    window.clearWindow();
    EXPECT_EQ(storedRows(window.log().store()), 0);
    EXPECT_FALSE(window.log().source()->isRunning());
    EXPECT_FALSE(window.sheets().clearError());

    window.log().togglePause();
    EXPECT_TRUE(window.log().source()->isRunning());
    // The full list, so it also shows that the two clears logged neither a pause nor a resume.
    EXPECT_EQ(said("log collection"), (std::vector<std::string>{"Paused log collection", "Resumed log collection"}));
}

TEST_F(WindowModelActionsTest, ALateDeviceAnswerForASourceTheUserLeftIsDropped) {
    const SourceRef first = device("0000-FIRST", "First iPhone");
    const SourceRef second = device("0000-SECOND", "Second iPad");
    // Picks the device, starts a capture and hands back the held check, so a test can keep several
    // open and answer them in any order. The count is taken after the pick, so the one new call
    // comes from the start.
    const auto ask = [&](WindowModel& window, const SourceRef& ref) {
        window.switchSource(ref);
        const size_t before = checks.calls.size();
        window.startLiveCapture();
        EXPECT_TRUE(runUntil([&] { return checks.calls.size() == before + 1; }));
        EXPECT_EQ(checks.calls.back()->device, ref);
        return checks.calls.back();
    };
    // An answer is picked up within a millisecond or so; the 50 ms give a wrong alert, log line or
    // capture time to appear before their absence is checked.
    const auto dropped = [&](WindowModel& window, const Mode& mode) {
        runFor(50ms);
        EXPECT_FALSE(window.sheets().deviceError());
        EXPECT_TRUE(said("device").empty());
        EXPECT_EQ(window.log().source(), nullptr);
        EXPECT_EQ(window.mode(), mode);
    };
    WindowModel& window = appeared();
    const auto firstCall = ask(window, first);
    // Both checks are now open at once. The first belongs to a device that is no longer the pick.
    const auto secondCall = ask(window, second);
    secondCall->answer = std::unexpected(CheckError{CheckError::Kind::notOnUSB, "the second says no"});
    ASSERT_TRUE(runUntil([&] { return window.sheets().deviceError().has_value(); }));
    EXPECT_EQ(window.sheets().deviceError(), "the second says no");
    EXPECT_EQ(said("device: capture refused"),
              std::vector<std::string>{"device: capture refused udid=0000-SECOND reason=the second says no"});

    // The first answer comes last: neither its refusal nor a capture it would start is used.
    window.sheets().dismissAlert(WindowModel::AlertKind::deviceError);
    // The second device's refusal is on record, and `dropped` expects no line about a device at
    // all.
    log.clear();
    firstCall->answer = std::unexpected(CheckError{CheckError::Kind::notOnUSB, "the first says no"});
    dropped(window, Mode(WindowModes::Chooser{}));
    const auto again = ask(window, first);
    window.switchSource(second);
    // A positive answer this time: it must not start a capture of the first device now that the
    // second is picked.
    again->answer = LiveSourceSpec::device("0000-FIRST", "First iPhone");
    dropped(window, Mode(WindowModes::Chooser{}));

    // The device is still the pick, but the window went to another source meanwhile.
    const auto beforeDLT = ask(window, first);
    window.connectDLT("ecu.local", 3490);
    // Here the pick has not changed, so comparing devices would let the answer through. The
    // window's move to the server has to be noticed as well.
    beforeDLT->answer = LiveSourceSpec::device("0000-FIRST", "First iPhone");
    dropped(window, Mode(WindowModes::Server{"ecu.local", 3490}));

    // A device without a udid is not checked at all.
    SourceRef unnamed = device("x", "Nameless");
    // The id is still "device:x"; just the udid is gone, and without it there is nothing to ask
    // go-ios about.
    unnamed.udid.reset();
    window.goHome();
    window.switchSource(unnamed);
    const size_t before = checks.calls.size();
    window.startLiveCapture();
    dropped(window, Mode(WindowModes::Chooser{}));
    EXPECT_EQ(checks.calls.size(), before);
}

TEST_F(WindowModelActionsTest, GoIOSRefusalsBecomeTheDeviceAlertAndAListedDeviceIsCaptured) {
    // Lower case on purpose, while the list below has `listedUdid` in upper case.
    const SourceRef phone = device("00008110-ab", "Ana's iPhone");
    struct Case {
        const char* name;
        std::optional<std::string> goIOSPath;
        std::vector<std::pair<std::string, std::string>> files;
        std::string text;
    };
    // Three ways to fail: no tool, a tool that exits with an error, and a listing without the
    // device. The tool's error text loses its newline on the way into the alert.
    const Case cases[] = {
        {"go-ios missing", std::nullopt, {}, DeviceOpening::goIOSMissing()},
        {"the listing fails",
         tools_.file("go-ios"),
         {{"go-ios.list.status", "1"}, {"go-ios.list.err", "no usbmuxd\n"}},
         "iPhones and iPads cannot be listed: go-ios said: no usbmuxd"},
        {"not on USB",
         tools_.file("go-ios"),
         {{"go-ios.list.out", R"({"deviceList":["0000-OTHER"]})"}},
         GoIOS::notOnUSB("Ana's iPhone", "00008110-ab")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the last case's canned answers, so a failing status does not leak into the next
        // listing.
        clearFake();
        answer(c.files);
        log.clear();
        // Filled even when the path is none: the outer optional must be set for the app's own
        // check to run.
        goIOS.emplace(c.goIOSPath);
        WindowModel& window = appeared();
        window.switchSource(phone);
        window.startLiveCapture();
        ASSERT_TRUE(runUntil([&] { return window.sheets().deviceError().has_value(); }, 10s));
        EXPECT_EQ(window.sheets().deviceError(), c.text);
        EXPECT_EQ(said("device: capture refused"),
                  std::vector<std::string>{"device: capture refused udid=00008110-ab reason=" + c.text});
        EXPECT_EQ(window.log().source(), nullptr);
        EXPECT_EQ(window.mode(), Mode(WindowModes::Chooser{}));
    }

    // Listed in go-ios' own spelling: captured as the list spells it.
    clearFake();
    // The listing holds the device, and the sleep keeps the trace process alive so that the
    // capture is still running when it is looked at.
    answer({{"go-ios.list.out", std::string(R"({"deviceList":[")") + listedUdid + R"("]})"},
            {"go-ios.ostrace.sleep", "60"}});
    log.clear();
    goIOS.emplace(tools_.file("go-ios"));
    WindowModel& window = appeared();
    window.switchSource(phone);
    window.startLiveCapture();
    ASSERT_TRUE(runUntil([&] { return window.log().source() != nullptr; }, 10s));
    // The capture uses the udid as the list spells it, whereas the log line further down keeps the
    // id of the picked source, in lower case.
    EXPECT_EQ(
        window.log().source()->spec(),
        (LiveSourceSpec{tools_.file("go-ios"), {}, LiveSourceSpec::Wire::deviceOSTrace(listedUdid, "Ana's iPhone")}));
    EXPECT_TRUE(window.log().source()->isRunning());
    EXPECT_EQ(window.mode(), Mode(WindowModes::Live{}));
    EXPECT_EQ(said("started device capture"), std::vector<std::string>{"started device capture (device:00008110-ab)"});
    EXPECT_FALSE(window.sheets().deviceError());
}

TEST_F(WindowModelActionsTest, OnlyADeviceCaptureThatEndsBeforeItsFirstRowRaisesTheAlert) {
    struct Case {
        const char* name;
        bool device;
        // Variables that tell the fake log tool what to do: fail with a text, or write a number of
        // rows and end.
        std::vector<std::pair<std::string, std::string>> environment;
        bool alert;
    };
    // The alert needs both a device and no rows. A device that gave three rows merely goes
    // offline, and so does a failed capture of this computer.
    const Case cases[] = {
        {"a device without a row", true, {{"LUMIVANE_FAKE_FAIL", "the device went away"}}, true},
        {"a device with rows", true, {{"LUMIVANE_FAKE_COUNT", "3"}}, false},
        {"this computer without a row", false, {{"LUMIVANE_FAKE_FAIL", "no journal"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variables last for one pass of the loop, so each case starts without those of the
        // one before.
        std::vector<std::unique_ptr<ScopedEnv>> environment;
        for (const auto& [name, value] : c.environment) environment.push_back(std::make_unique<ScopedEnv>(name, value));
        WindowModel& window = appeared();
        if (c.device) {
            // A device capture as the launch flags prepare it, here reading the fake log tool.
            const SourceRef ref = device("00008110-AA", "Test iPhone");
            auto store = std::make_shared<LogStore>(LogStore::sessionPath(dir.path()), 50ms,
                                                    SourceDescriptor::console());
            // The source writes to the store's file, and the window is then given both; they have
            // to share the path for the rows to show.
            auto source = liveSource(store->path(), LiveSourceSpec::thisMac());
            source->start(CaptureLevel::debug);
            window.showDevice({ref, store, source});
        } else {
            window.startLiveCapture();
        }
        // Each of these captures ends by itself, so all cases reach the offline mark; what differs
        // is the alert.
        ASSERT_TRUE(runUntil([&] { return window.log().sourceOffline(); }, 10s));
        ASSERT_TRUE(window.log().source()->endReason());
        EXPECT_EQ(window.sheets().deviceError().has_value(), c.alert);
        if (c.alert) {
            EXPECT_EQ(window.sheets().deviceError(),
                      "Could not capture Test iPhone: " + *window.log().source()->endReason());
        }
        if (c.device && !c.alert) {
            EXPECT_EQ(storedRows(window.log().store()), 3);
        }

        // Resume clears the offline mark and starts again at level debug.
        log.clear();
        // With the source ended, the toggle acts as resume, not pause, as the single log line
        // shows.
        window.log().togglePause();
        EXPECT_FALSE(window.log().sourceOffline());
        EXPECT_EQ(window.log().source()->level(), CaptureLevel::debug);
        EXPECT_EQ(said("log collection"), std::vector<std::string>{"Resumed log collection"});
        window.windowClosed();
    }
}

// --- Utilities.

TEST_F(WindowModelActionsTest, TheOpenPanelOffersEveryKindInBothProductsAndOpensThePick) {
    const std::string path = dir.file("capture.ndjson");
    // The file is empty, which is enough: the test looks at the mode after the pick, not at any
    // rows.
    TestSupport::writeFile(path, "");
    for (const bool automotive : {false, true}) {
        SCOPED_TRACE(automotive);
        ProductConfig config;
        // The one setting that differs between the two products here. The file dialog's filters
        // must not depend on it.
        config.opensDLTFiles = automotive;
        product.setConfig(config);
        WindowModel& window = appeared();
        // No answer stands for a cancelled dialog, and the window then has to stay at home.
        picker.answer.reset();
        window.openFilePanel();
        ASSERT_FALSE(picker.requests.empty());
        const auto expected = SourceRegistry::openFileRequest();
        EXPECT_EQ(picker.requests.back().title, expected.title);
        EXPECT_EQ(picker.requests.back().filters, expected.filters);
        EXPECT_FALSE(picker.requests.back().multiple);
        // A saved journal folder is picked as one file in both products.
        EXPECT_EQ(picker.requests.back().packageSuffixes, std::vector<std::string>{".logarchive"});
        EXPECT_NE(picker.requests.back().packageFolder, nullptr);
        EXPECT_EQ(window.mode(), Mode(WindowModes::Chooser{})) << "cancelled";

        picker.answer = std::vector<std::string>{path};
        window.openFilePanel();
        EXPECT_EQ(window.mode(), Mode(WindowModes::File{path}));
    }
}

TEST_F(WindowModelActionsTest, AndroidAutoConnectConnectsOnlyAWindowStillAtHome) {
    const std::string noReady = "android auto-connect: no ready device on the adb server";
    const std::string left = "android auto-connect: the window has left its home screen";
    struct Case {
        const char* name;
        std::string listing;
        /// What happens to the window while the listing runs.
        std::function<void(WindowModel&)> meanwhile;
        // None for the window that was closed, whose mode is not checked.
        std::optional<Mode> mode;
        std::vector<std::string> lines;
    };
    // The emulator wins although the device is listed first, and success logs nothing. An offline
    // entry does not count as ready.
    const Case cases[] = {
        {"an emulator and a device",
         "R58M20ABCDE device product:a51\nemulator-5554 device product:sdk_gphone64\n",
         {},
         Mode(WindowModes::Android{"emulator-5554"}),
         {}},
        {"an offline emulator only", "emulator-5554 offline\n", {}, Mode(WindowModes::Chooser{}), {noReady}},
        {"the window opened a DLT server",
         "emulator-5554 device\n",
         [](WindowModel& w) { w.connectDLT("ecu.local", 3490); },
         Mode(WindowModes::Server{"ecu.local", 3490}),
         {left}},
        {"the window closed", "emulator-5554 device\n", [](WindowModel& w) { w.windowClosed(); }, std::nullopt, {left}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AndroidTesting::FakeADBServer adb(c.listing);
        // Closed before the window asks, so the listing cannot be answered until the gate opens.
        // What happens `meanwhile` is thus sure to come before the answer.
        adb.listingGate.close();
        adbPort = adb.port();
        log.clear();
        WindowModel& window = appeared();
        window.autoConnectAndroid();
        // Waits until the request has reached the server; acting earlier would test a window that
        // left before it asked.
        ASSERT_TRUE(runUntil([&] { return adb.listingGate.arrived() == 1; }));
        if (c.meanwhile) c.meanwhile(window);
        adb.listingGate.open();
        std::vector<std::string> lines;
        ASSERT_TRUE(runUntil([&] {
            lines = said("android auto-connect");
            // Success has no log line to wait for, so those cases wait for the Android source; the
            // others wait for their line.
            return !c.lines.empty() ? !lines.empty() : window.log().androidSource() != nullptr;
        }));
        EXPECT_EQ(lines, c.lines);
        if (c.mode) {
            EXPECT_EQ(window.mode(), *c.mode);
        }
        const bool connected = c.mode && WindowModes::kindOf(*c.mode) == WindowMode::android;
        EXPECT_EQ(window.log().androidSource() != nullptr, connected);
    }

    // No adb server at all.
    adbPort = closedPort;
    log.clear();
    WindowModel& window = appeared();
    window.autoConnectAndroid();
    ASSERT_TRUE(runUntil([&] { return !said("android auto-connect").empty(); }));
    // Just the start is compared, as the rest is the text of the connection error.
    EXPECT_TRUE(said("android auto-connect")[0].starts_with("android auto-connect failed: "));
    EXPECT_EQ(window.mode(), Mode(WindowModes::Chooser{}));
}

}  // namespace

}  // namespace window_model_actions_test

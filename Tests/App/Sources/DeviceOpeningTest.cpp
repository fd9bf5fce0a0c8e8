// ctest-labels: threaded
// The device capture of the launch flags over fakes: go-ios, xcrun and xcode-select are the
// replaying fake in the override folder; every pause follows a fake clock.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeTime.hpp"
#include "LogView/LogStore.hpp"
#include "Sources/DeviceOpening.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Settings.hpp"
#include "Support/ReplayFolder.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "capture/CaptureChildren.hpp"
#include "devices/GoIOS.hpp"

namespace device_opening_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;
using Request = DeviceOpening::Request;
using Files = std::vector<std::pair<std::string, std::string>>;

constexpr const char* listedUdid = "00008110-AB";
// What the fake go-ios prints for its list command: one device, with the letters of its identifier
// in upper case.
const std::string listed = R"({"deviceList":["00008110-AB"]})";

using AppTestSupport::FakeTime;

// A device lookup that answers at once. The list is taken by value because the coroutine may start
// after the caller's own list is gone; the copy lives in the coroutine's frame.
asio::awaitable<std::vector<SourceRef>> give(std::vector<SourceRef> refs) { co_return refs; }

// Runs a coroutine on the GUI executor and turns the event loop until it has a result. An empty
// return means the limit passed first. The result is shared with the completion handler, which may
// still run after this function has given up and returned.
template <class T>
std::optional<T> runOnGui(asio::awaitable<T> work, std::chrono::milliseconds limit = 20s) {
    auto result = std::make_shared<std::optional<T>>();
    asio::co_spawn(GuiActor::executor(), std::move(work),
                   [result](std::exception_ptr, T value) { *result = std::move(value); });
    AppTestSupport::runUntil([&] { return result->has_value(); }, limit);
    return *result;
}

SourceRef knownDevice(const std::string& udid, const std::string& name) {
    return {SourceRef::Kind::device, "device:" + udid, name, "iOS 18.2", udid, "iPhone17,1", false, "iphone"};
}

// Each case gives a whole command line and the request expected from it. A bad stop time drops
// only the time and keeps the device, while a connect flag with no usable value, such as one
// followed by another flag, gives no request at all.
TEST(DeviceOpeningFlagsTest, OnlyTheFirstConnectFlagWithAValueCountsAndStopTimesMustBePositiveAndFinite) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<Request> expected;
    };
    // Keeps the device fixed at ABC, so that these cases differ only in the text of the stop time.
    const auto with = [](std::string stop) {
        return std::vector<std::string>{"/app", "--connect-device", "ABC", "--device-stop-after", std::move(stop)};
    };
    // For the largest number, 1e10 seconds is 1e19 nanoseconds, while a signed 64-bit count ends
    // near 9.2e18; it has to be turned down before the conversion, as an overflowing one has no
    // defined result.
    const Case cases[] = {
        {with("30"), Request{"ABC", 30s}},
        {with("2.5"), Request{"ABC", 2500ms}},
        {with("0"), Request{"ABC", std::nullopt}},
        {with("-3"), Request{"ABC", std::nullopt}},
        {with("abc"), Request{"ABC", std::nullopt}},
        {with(" 30"), Request{"ABC", std::nullopt}},
        {with("30 "), Request{"ABC", std::nullopt}},
        {with("inf"), Request{"ABC", std::nullopt}},
        {with("1e999"), Request{"ABC", std::nullopt}},
        {with("nan"), Request{"ABC", std::nullopt}},
        {with("1e10"), Request{"ABC", std::nullopt}},  // past what a duration of nanoseconds holds
        {{"/app", "--connect-device", "ABC", "--device-stop-after"}, Request{"ABC", std::nullopt}},
        {{"/app", "--device-stop-after", "5", "--connect-device", "ABC"}, Request{"ABC", 5s}},
        {{"/app", "--connect-device", "A", "--connect-device", "B"}, Request{"A", std::nullopt}},
        {{"/app", "--connect-device"}, std::nullopt},
        {{"/app", "--connect-device", "--device-stop-after", "30"}, std::nullopt},
        {{"/app", "--connect-device", "", "--device-stop-after", "30"}, std::nullopt},
        {{"/app", "--device-stop-after", "30"}, std::nullopt},
        {{"/app", "--connect-device-x", "ABC"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        // The brackets make blanks and empty arguments visible in a failure, as in [ 30] against
        // [30].
        for (const auto& argument : c.arguments) shown += "[" + argument + "]";
        EXPECT_EQ(DeviceOpening::parseArguments(c.arguments), c.expected) << shown;
    }
}

// Puts one replaying program behind three tool names and points the override variable at their
// folder, so an opening runs real child processes with canned answers. Tests set those answers
// first, then open a capture and move the fake clock by hand. The watch and the stop timer sleep
// on that clock, so a test has to see a pause in time.asked before it advances the time.
class DeviceOpeningTest : public TestSupport::ReplayFolderTest {
protected:
    DeviceOpeningTest() : overrides_("LUMIVANE_TOOL_OVERRIDES", tools_.path()), opening(settings, time) {
        clearFake();
        for (const char* tool : {"go-ios", "xcrun", "xcode-select"})
            std::filesystem::create_symlink(TestSupport::fakePath("replay"), tools_.file(tool));
        // The list of children is shared by the whole process, so each test points it at a folder
        // of its own.
        CaptureChildren::keepList(ledger_.path());
        opening.setSessionDirectory(sessions_.path());
    }
    ~DeviceOpeningTest() override {
        // Ending the children comes first, as the wait below needs their list to become empty.
        // Captures handed to a test are in captures_; one that a launch flag opened and nobody
        // took is still held by the opening, and take() gets it out.
        for (const auto& capture : captures_) capture.source->stop();
        if (auto waiting = opening.take()) waiting->source->stop();
        AppTestSupport::runUntil([] { return CaptureChildren::all().empty(); }, 5s);
        // Let the watches see the ends and write their closing lines before the objects go.
        time.advance(1h);
        AppTestSupport::runFor(300ms);
        // Moves the shared list off this fixture's folder, since the setting outlasts the fixture.
        CaptureChildren::keepList(ledger_.path() + "-gone");
    }

    std::string goIOS() const { return tools_.file("go-ios"); }
    // Opens a device with a fixed answer to the question of known devices. Both a refusal and a
    // timeout come back as an empty optional, so tests of refusals also check the log. A capture
    // that did open is noted for the destructor, which stops it even if an assertion ends the test
    // early.
    std::optional<DeviceOpening::Capture> open(const std::string& udid, std::vector<SourceRef> known,
                                               std::optional<std::string> goIOSPath) {
        DeviceOpening::KnownDevices lookup = [known] { return give(known); };
        auto capture = runOnGui(opening.open(udid, lookup, std::move(goIOSPath)));
        if (capture && *capture) captures_.push_back(**capture);
        return capture ? *capture : std::nullopt;
    }
    // The messages that match the needle. "device: capturing" doesn't occur in "device: no longer
    // capturing", so the running and the closing lines can be counted apart.
    std::vector<std::string> said(std::string_view needle) const {
        std::vector<std::string> out;
        for (const auto& entry : log.matching(needle)) out.push_back(entry.message);
        return out;
    }
    // What the fake noted about the calls to one tool. A tool that was not called has no such file
    // and gives empty text.
    std::string calls(const std::string& tool) const {
        const auto path = fake->file(tool + ".calls");
        return std::filesystem::exists(path) ? TestSupport::readFile(path) : std::string();
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The folders must exist before overrides_ takes a path from them, and settings and
    // time before opening, which is built with both and goes first.
    TempDir tools_, ledger_, sessions_;
    ScopedEnv overrides_;
    std::vector<DeviceOpening::Capture> captures_;

public:
    SystemLog::Recorder log;
    Settings settings{""};
    FakeTime time;
    DeviceOpening opening;
};

TEST_F(DeviceOpeningTest, TheCheckOpensAListedDeviceInGoIOSSpellingAndRefusesTheRest) {
    // The keys read as tool, command and kind of answer: the text that list prints, and the
    // seconds for which ostrace keeps running. Thirty seconds keeps the child alive for as long as
    // this test looks at it.
    answer({{"go-ios.list.out", listed}, {"go-ios.ostrace.sleep", "30"}});

    // Typed in lower case, unknown to Xcode: opened as an unnamed device in go-ios' spelling.
    const auto unnamed = open("00008110-ab", {}, goIOS());
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->ref.id, std::string("device:") + listedUdid);
    EXPECT_EQ(unnamed->ref.name, "iPhone or iPad");
    EXPECT_EQ(unnamed->ref.symbol, "iphone");
    // The capture is started with the identifier as go-ios lists it, not as it was typed.
    EXPECT_EQ(unnamed->source->spec(),
              (LiveSourceSpec{goIOS(), {}, LiveSourceSpec::Wire::deviceOSTrace(listedUdid, "iPhone or iPad")}));
    EXPECT_TRUE(unnamed->source->isRunning());
    EXPECT_TRUE(std::filesystem::exists(unnamed->store->path()));
    EXPECT_TRUE(unnamed->store->path().starts_with(sessions_.path()));
    // The watch writes this line from a task of its own, so it may come after open() has returned.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !said("device: capturing").empty(); }));
    EXPECT_TRUE(
        said("device: capturing")[0].starts_with(std::string("device: capturing udid=") + listedUdid + " rows="))
        << said("device: capturing")[0];
    unnamed->source->stop();

    // Known to Xcode in its own spelling: the ref is the known entry, the capture's LiveSourceSpec has its name.
    const auto known = open("00008110-ab", {knownDevice("00008110-Ab", "Ana's iPhone")}, goIOS());
    ASSERT_TRUE(known);
    // Three spellings meet here: "ab" was typed, "Ab" is Xcode's and "AB" is go-ios'. They match
    // without regard to case; the ref keeps Xcode's spelling, and the command for go-ios gets the
    // listed one.
    EXPECT_EQ(known->ref.id, "device:00008110-Ab");
    EXPECT_EQ(known->ref.name, "Ana's iPhone");
    EXPECT_TRUE(known->ref.streamable);
    EXPECT_EQ(known->source->spec().wire, LiveSourceSpec::Wire::deviceOSTrace(listedUdid, "Ana's iPhone"));
    known->source->stop();
    EXPECT_TRUE(said("device: capture refused").empty());

    using Kind = DeviceOpening::CheckError::Kind;
    // A device that is refused, with the error expected from check() and, through open(), in the
    // log.
    struct Refusal {
        std::string name, udid;
        std::vector<SourceRef> known;
        Kind kind;
        std::string reason;
    };
    const Refusal refusals[] = {
        {"known but off USB",
         "0000-off",
         {knownDevice("0000-OFF", "Old iPad")},
         Kind::notOnUSB,
         GoIOS::notOnUSB("Old iPad", "0000-OFF")},
        {"unknown",
         "nobody",
         {},
         Kind::unknownDevice,
         "Unknown device 'nobody': no iPhone or iPad with this identifier is connected by USB."},
    };
    for (const auto& r : refusals) {
        // The check is asked directly first, for the exact kind and text. The log is cleared after
        // it, so the single refusal line below must come from open().
        EXPECT_EQ(runOnGui(DeviceOpening::check(r.udid, r.known, goIOS())),
                  DeviceOpening::CheckResult(std::unexpected(DeviceOpening::CheckError{r.kind, r.reason})))
            << r.name;
        log.clear();
        EXPECT_FALSE(open(r.udid, r.known, goIOS())) << r.name;
        // The line names the identifier as typed, "0000-off", even where the reason quotes the
        // known spelling "0000-OFF".
        EXPECT_EQ(said("device: capture refused"),
                  std::vector<std::string>{"device: capture refused udid=" + r.udid + " reason=" + r.reason})
            << r.name;
    }
}

TEST_F(DeviceOpeningTest, MissingOrFailingGoIOSRefusesAfterXcodeWasAsked) {
    // Xcode is there but lists no devices, so the real lookup runs to its end and finds nothing.
    answer({{"xcode-select.-p.out", "/Applications/Xcode.app/Contents/Developer\n"},
            {"xcrun.devicectl.out", R"({"result":{"devices":[]}})"}});
    // Goes around the fixture's open(), which would put a fixed list in place of the real lookup.
    // The lambda only returns the awaitable and is no coroutine itself, so its temporary closure
    // may go before the work starts.
    auto known = runOnGui([this]() -> asio::awaitable<std::optional<DeviceOpening::Capture>> {
        return opening.open("ABC", &DeviceOpening::knownDevices, std::nullopt);
    }());
    // Two levels of optional: the outer one says that the task finished in time, the inner one
    // that it gave no capture.
    ASSERT_TRUE(known.has_value());
    EXPECT_FALSE(*known);
    // The fake notes arguments one per line. Finding them shows that Xcode was asked even though
    // no go-ios path was given.
    EXPECT_NE(calls("xcrun").find("devicectl\nlist\ndevices"), std::string::npos) << calls("xcrun");
    EXPECT_EQ(said("device: capture refused"),
              std::vector<std::string>{"device: capture refused udid=ABC reason=" + DeviceOpening::goIOSMissing()});
    EXPECT_EQ(DeviceOpening::goIOSMissing(),
              "iPhones and iPads cannot be captured: go-ios is missing from this copy of Lumivane. It belongs at " +
                  GoIOS::expectedURL() + "; installing Lumivane again puts it there.");
    using Kind = DeviceOpening::CheckError::Kind;
    EXPECT_EQ(runOnGui(DeviceOpening::check("ABC", {}, std::nullopt)),
              DeviceOpening::CheckResult(
                  std::unexpected(DeviceOpening::CheckError{Kind::goIOSMissing, DeviceOpening::goIOSMissing()})));

    log.clear();
    // The list command now fails with status 1. Its error text becomes part of the reason, without
    // the line break at its end.
    answer({{"go-ios.list.status", "1"}, {"go-ios.list.err", "no usbmuxd\n"}});
    EXPECT_FALSE(open("ABC", {}, goIOS()));
    EXPECT_EQ(
        said("device: capture refused"),
        std::vector<std::string>{
            "device: capture refused udid=ABC reason=iPhones and iPads cannot be listed: go-ios said: no usbmuxd"});
    EXPECT_EQ(runOnGui(DeviceOpening::check("ABC", {}, goIOS())),
              DeviceOpening::CheckResult(std::unexpected(DeviceOpening::CheckError{
                  Kind::listingFailed, "iPhones and iPads cannot be listed: go-ios said: no usbmuxd"})));
}

TEST_F(DeviceOpeningTest, ACaptureThatEndsOnItsOwnGetsOneCapturingLineThenTheClosingOne) {
    // One second of ostrace, after which the child ends by itself and nobody calls stop().
    answer({{"go-ios.list.out", listed}, {"go-ios.ostrace.sleep", "1"}});
    const auto capture = open(listedUdid, {}, goIOS());
    ASSERT_TRUE(capture);
    // Waits for both the child's end and the watch's first pause; an advance before that pause was
    // asked for would not wake the watch.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !capture->source->isRunning() && !time.asked.empty(); }, 10s));
    EXPECT_EQ(said("device: capturing").size(), 1u);
    EXPECT_TRUE(said("device: no longer capturing").empty()) << "the watch is in its half-second pause";
    time.advance(500ms);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !said("device: no longer capturing").empty(); }, 5s));
    EXPECT_EQ(said("device: capturing").size(), 1u);
    // The closing line has the store's final row count and no processes, as the only child is
    // gone.
    EXPECT_EQ(said("device: no longer capturing"),
              std::vector<std::string>{std::string("device: no longer capturing udid=") + listedUdid +
                                       " rows=" + std::to_string(capture->store->totalCount()) + " processes=[]"});
    // One pause was enough: the watch saw the end when it first woke, and asked the clock for
    // nothing more.
    EXPECT_EQ(time.asked, std::vector<std::chrono::nanoseconds>{500ms});
}

TEST_F(DeviceOpeningTest, TheWatchWritesAboutEveryTenSecondsAndItsClosingLineWaitsForOtherChildren) {
    answer({{"go-ios.list.out", listed}, {"go-ios.ostrace.sleep", "60"}});
    // A second child on the shared list, not part of the capture, which goes on running after the
    // capture has stopped.
    auto other = Process::make();
    other->setExecutable(TestSupport::fakePath("child"));
    other->setArguments({"sleep"});
    ASSERT_TRUE(CaptureChildren::run(other, "log stream"));
    // A scope guard: a shared_ptr made from null with a deleter still calls the deleter when it
    // goes. The other child is therefore stopped even when an assertion leaves the test early.
    const std::shared_ptr<void> stopOther(nullptr, [other](void*) { CaptureChildren::stop(other); });

    const auto capture = open(listedUdid, {}, goIOS());
    ASSERT_TRUE(capture);
    // The child's process must exist before its pid can be used in the expected line.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return capture->source->process() != nullptr; }));
    ASSERT_TRUE(
        AppTestSupport::runUntil([&] { return said("device: capturing").size() == 1 && time.asked.size() == 1; }));
    // Nineteen steps of 500 ms make 9.5 s, still short of a second line; the twentieth reaches 10
    // s and brings it.
    for (int step = 0; step < 19; ++step) ASSERT_TRUE(time.step(500ms));
    EXPECT_EQ(said("device: capturing").size(), 1u);
    ASSERT_TRUE(time.step(500ms));
    EXPECT_EQ(said("device: capturing").size(), 2u);
    // The other child was started first and is expected first in the list.
    const std::string processes = "log stream pid " + std::to_string(other->pid()) + ", device log stream pid " +
                                  std::to_string(capture->source->process()->pid());
    EXPECT_NE(said("device: capturing")[1].find(" processes=[" + processes + "]"), std::string::npos)
        << said("device: capturing")[1];

    capture->source->stop();
    // The watch sleeps until this step of its clock, so its wait for the other children starts
    // after this moment, however long the step takes to run.
    const auto stopped = std::chrono::steady_clock::now();
    time.advance(500ms);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !said("device: no longer capturing").empty(); }, 10s));
    // The fake clock stands still here, so this wait is measured in real time. The bound is a
    // little under three seconds to leave room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, 2900ms) << "the other child still runs: the full wait";
    // Only the other child is left in the closing line; the capture's own process has gone from
    // it.
    EXPECT_NE(
        said("device: no longer capturing")[0].find(" processes=[log stream pid " + std::to_string(other->pid()) + "]"),
        std::string::npos)
        << said("device: no longer capturing")[0];
}

TEST_F(DeviceOpeningTest, TheLaunchFlagsOpenACaptureAndTheStopTimerEndsOnlyItsOwnRun) {
    answer({{"go-ios.list.out", listed},
            {"go-ios.ostrace.sleep", "60"},
            {"xcode-select.-p.status", "1"}});  // no Xcode: the device is opened unnamed
    // The first round leaves the capture alone and the second restarts it, to show that the timer
    // belongs to one run and not to the source.
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "restarted by the window" : "left alone");
        // Without these two the second round would find the first one's log lines and its 30 s
        // pause, and go on too early.
        log.clear();
        time.asked.clear();
        QSignalSpy waitingChanged(&opening, &DeviceOpening::waitingChanged);
        opening.captureFromLaunchArguments({"/app", "--connect-device", "00008110-ab", "--device-stop-after", "30"},
                                           {});
        // Checked without turning the event loop: the request is logged before the call returns,
        // ahead of the work it starts.
        EXPECT_EQ(said("device: capture requested"),
                  std::vector<std::string>{"device: capture requested udid=00008110-ab"});
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return opening.waiting().has_value(); }, 10s));
        EXPECT_EQ(waitingChanged.count(), 1);
        // Taking the capture hands it over: waiting() is empty afterwards and a second take() gets
        // nothing.
        auto capture = opening.take();
        ASSERT_TRUE(capture);
        EXPECT_FALSE(opening.waiting());
        EXPECT_FALSE(opening.take()) << "one capture reaches one window";
        captures_.push_back(*capture);
        auto& source = *capture->source;
        EXPECT_TRUE(source.isRunning());
        // The 30 s pause has to be pending before the clock moves, or the advance would pass it
        // by.
        ASSERT_TRUE(AppTestSupport::runUntil(
            [&] { return std::find(time.asked.begin(), time.asked.end(), 30s) != time.asked.end(); }));
        if (restarted) {
            // Same source, new run: the timer set for the first run must leave this one going.
            source.stop();
            source.start(CaptureLevel::debug);
        }
        // 29 s and then 1 s bring the clock exactly to the limit, so an early stop would show
        // between the two.
        time.advance(29s);
        EXPECT_TRUE(source.isRunning());
        time.advance(1s);
        AppTestSupport::runFor(100ms);
        // Left alone, the source has been stopped by now; restarted, it still runs.
        EXPECT_EQ(source.isRunning(), restarted);
        source.stop();
    }
}

TEST_F(DeviceOpeningTest, AnOpeningDestroyedWhileItsTasksWaitIsNeverTouchedAgain) {
    answer({{"go-ios.list.out", listed}, {"go-ios.ostrace.sleep", "60"}});
    // These cases need an opening they can destroy in the middle of its work, so each makes its
    // own rather than using the fixture's.
    const auto made = [&] {
        auto doomed = std::make_unique<DeviceOpening>(settings, time);
        doomed->setSessionDirectory(sessions_.path());
        return doomed;
    };

    {
        SCOPED_TRACE("gone while the devices are asked for: no capture starts");
        auto doomed = made();
        // A gate made of a timer that expires at the end of time: waiting on it lasts until
        // cancel() is called.
        auto gate = std::make_shared<asio::steady_timer>(GuiActor::executor(), asio::steady_timer::time_point::max());
        auto asked = std::make_shared<bool>(false);
        DeviceOpening::KnownDevices lookup = [gate, asked]() -> asio::awaitable<std::vector<SourceRef>> {
            *asked = true;
            asio::error_code ignored;
            // Cancelling completes the wait with an error. Sending that error to a variable lets
            // the coroutine go on to its return, where it would otherwise throw.
            co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            co_return std::vector<SourceRef>{};
        };
        // The outer optional fills when the task ends, the inner one only if it gave a capture, so
        // "finished with nothing" differs from "not finished".
        auto result = std::make_shared<std::optional<std::optional<DeviceOpening::Capture>>>();
        // Spawned by hand because runOnGui would wait for the end, and the test has to act while
        // the lookup is still held.
        asio::co_spawn(
            GuiActor::executor(), doomed->open(listedUdid, lookup, goIOS()),
            [result](std::exception_ptr, std::optional<DeviceOpening::Capture> capture) { *result = capture; });
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return *asked; }));
        // The order is the point: the lookup has begun, the opening goes, and only then does the
        // lookup answer, so the task resumes with its owner gone.
        doomed.reset();
        gate->cancel();
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return result->has_value(); }, 10s));
        EXPECT_FALSE(**result);
        EXPECT_TRUE(CaptureChildren::all().empty());
    }
    {
        SCOPED_TRACE("gone while its capture runs: the watch goes on and closes");
        auto doomed = made();
        const auto capture = runOnGui(doomed->open(
            listedUdid, [] { return give({}); }, goIOS()));
        ASSERT_TRUE(capture && *capture);
        captures_.push_back(**capture);
        ASSERT_TRUE(
            AppTestSupport::runUntil([&] { return said("device: capturing").size() == 1 && !time.asked.empty(); }));
        doomed.reset();
        // Twenty steps of 500 ms reach the ten-second line, now with no opening behind the watch.
        for (int step = 0; step < 20; ++step) ASSERT_TRUE(time.step(500ms));
        EXPECT_EQ(said("device: capturing").size(), 2u);
        (*capture)->source->stop();
        // Wakes the watch from its pause so that it can see the stopped source.
        time.advance(500ms);
        EXPECT_TRUE(AppTestSupport::runUntil([&] { return !said("device: no longer capturing").empty(); }, 10s));
    }
    {
        SCOPED_TRACE("gone before the launch task began: nothing is asked");
        // The cases above have already called go-ios, so the notes are compared with this state
        // and not with empty text.
        const std::string before = calls("go-ios");
        auto doomed = made();
        doomed->captureFromLaunchArguments({"/app", "--connect-device", listedUdid}, {});
        // The event loop has not turned since the call, so the launch task is still waiting to
        // begin when its opening goes.
        doomed.reset();
        AppTestSupport::runFor(300ms);
        EXPECT_EQ(calls("go-ios"), before);
    }
    {
        SCOPED_TRACE("gone during the stop timer: the timer still ends its run");
        log.clear();
        time.asked.clear();
        auto doomed = made();
        doomed->captureFromLaunchArguments({"/app", "--connect-device", listedUdid, "--device-stop-after", "30"}, {});
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return doomed->waiting().has_value(); }, 10s));
        auto capture = doomed->take();
        ASSERT_TRUE(capture);
        captures_.push_back(*capture);
        ASSERT_TRUE(AppTestSupport::runUntil(
            [&] { return std::find(time.asked.begin(), time.asked.end(), 30s) != time.asked.end(); }));
        // The timer is already asleep here and must reach the source without the opening.
        doomed.reset();
        EXPECT_TRUE(capture->source->isRunning());
        time.advance(30s);
        EXPECT_TRUE(AppTestSupport::runUntil([&] { return !capture->source->isRunning(); }, 5s));
    }
}

TEST_F(DeviceOpeningTest, ATestRunOrFlagsWithoutADeviceDoNothing) {
    answer({{"go-ios.list.out", listed}});
    // The device is given, but XCTestConfigurationFilePath in the environment marks a test run and
    // the flags are ignored.
    opening.captureFromLaunchArguments({"/app", "--connect-device", "ABC"}, {{"XCTestConfigurationFilePath", ""}});
    opening.captureFromLaunchArguments({"/app", "--connect-device", "--device-stop-after", "3"}, {});
    opening.captureFromLaunchArguments({"/app", "--connect-device"}, {});
    // Gives a wrongly started task time to show itself before the checks that nothing happened.
    AppTestSupport::runFor(300ms);
    // Not even the line for a requested capture may appear.
    EXPECT_TRUE(log.matching("device:").empty());
    EXPECT_EQ(calls("go-ios"), "");
    EXPECT_FALSE(opening.waiting());
}

}  // namespace

}  // namespace device_opening_test

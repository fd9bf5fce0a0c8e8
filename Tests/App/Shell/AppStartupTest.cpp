// ctest-labels: threaded
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Instances/InstanceLaunchOptions.hpp"
#include "Platform/Process.hpp"
#include "Shell/AppStartup.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"
#include "diagnostics/AppLog.hpp"

namespace app_startup_test {

using namespace std::chrono_literals;

bool alive(pid_t pid) { return TestSupport::processAlive(pid); }

using TestSupport::eventually;

bool exists(const std::string& path) { return std::filesystem::exists(path); }

using TestSupport::deadPid;

// The three files SQLite keeps for a database in write-ahead mode. The pid in the name ties them
// to a process, which lets the clean-up tell a dead launch's files from a running one's.
std::vector<std::string> sessionFiles(const TestSupport::TempDir& dir, pid_t pid, const char* uuid) {
    const std::string base = dir.file("lumivane-session-" + std::to_string(pid) + "-" + uuid + ".sqlite");
    return {base, base + "-wal", base + "-shm"};
}

// What the start-up hands on to, in call order.
struct Calls {
    std::vector<std::string> made;
    InstanceLaunchOptions instanceOptions;

    // Each service only records that it was called. The lambdas hold this object's address, so it
    // must stay in place and outlive the run.
    AppStartup::Services services(const std::string& directory) {
        AppStartup::Services services;
        services.temporaryDirectory = directory;
        services.stopChildrenAtExit = [this] { made.push_back("stop children at exit"); };
        // The size of the environment is noted to show that it was passed on: one variable gives
        // "legacy helper 1".
        services.removeLegacyHelper = [this](const AppStartup::Environment& environment) {
            made.push_back("legacy helper " + std::to_string(environment.size()));
        };
        services.runInstanceArguments = [this] { made.push_back("instance arguments"); };
        services.openInstance = [this](const InstanceLaunchOptions& options) {
            instanceOptions = options;
            made.push_back("open instance");
        };
        // Notes the last argument, which is the device's identifier in the test that gives one.
        services.captureDevice = [this](const AppStartup::Arguments& arguments, const AppStartup::Environment&) {
            made.push_back("device " + arguments.back());
        };
        // The filter is dropped here; its choices are tested directly through windowlessOutcomes.
        services.echoOutcomes = [this](std::function<bool(const SystemLog::Entry&)>) {
            made.push_back("echo outcomes");
        };
        return services;
    }
};

// The messages alone, in the order logged, so that a test can compare both their number and their
// sequence.
std::vector<std::string> lifecycleLines(const SystemLog::Recorder& log) {
    std::vector<std::string> lines;
    for (const auto& entry : log.entries())
        if (entry.category == "lifecycle") lines.push_back(entry.message);
    return lines;
}

// Uses a real process and a real child, because the start-up has to find and stop something that
// is truly running.
TEST(AppStartupTest, ALaunchAfterACrashStopsItsChildrenAndDeletesOnlyDeadProcessesStores) {
    TestSupport::TempDir dir;
    // An earlier launch that died by SIGKILL: its ledger stays, and so does its capture child.
    auto out = UniqueFd::pipe();
    ASSERT_TRUE(out);
    auto earlier = Process::make();
    earlier->setExecutable(TestSupport::binPath("children-signal-program"));
    earlier->setArguments({dir.path(), TestSupport::fakePath("child"), "sleep"});
    earlier->setStandardOutput(Stdio::descriptor(std::move(out->writeEnd)));
    ASSERT_TRUE(earlier->launch());
    std::string printed;
    // Reads one byte at a time to stop right after "ready". Reading to the end of the pipe would
    // block for as long as any process holds its write end open.
    char byte;
    while (!printed.ends_with("ready\n") && ::read(out->readEnd.get(), &byte, 1) == 1) printed += byte;
    ASSERT_TRUE(printed.ends_with("ready\n")) << printed;
    // The first line printed is the pid of the capture child.
    const pid_t child = std::stoi(std::string(Text::splitLines(printed).front()));
    // SIGKILL cannot be caught, so the earlier launch gets no chance to stop its child or remove
    // its ledger.
    ASSERT_TRUE(earlier->signal(SIGKILL));
    earlier->waitUntilExit();
    const std::string ledger = dir.file("lumivane-children-" + std::to_string(earlier->pid()) + ".json");
    // Without a ledger on disk and a child still running, the checks after the start-up would
    // prove nothing.
    ASSERT_TRUE(exists(ledger));
    ASSERT_TRUE(alive(child));

    // The two sets differ in whose pid they carry: one that no longer runs, and this test's own,
    // which does.
    const auto dead = sessionFiles(dir, deadPid(), "0B6F1C9E-2D1A-4C53-9E0B-5A2D3C4B5A69");
    const auto live = sessionFiles(dir, ::getpid(), "7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F");
    // Has the stores' extension but not their name, so a clean-up that went by extension alone
    // would delete it.
    const std::string other = dir.file("notes.sqlite");
    for (const auto& path : dead) TestSupport::writeFile(path, "x");
    for (const auto& path : live) TestSupport::writeFile(path, "x");
    TestSupport::writeFile(other, "x");

    SystemLog::Recorder log;
    Calls calls;
    const AppStartup::Arguments arguments{"lumivane-app"};
    const auto outcome = AppStartup::run(arguments, {}, calls.services(dir.path()));

    ASSERT_EQ(outcome.stopped.size(), 1u);
    EXPECT_EQ(outcome.stopped[0].pid, child);
    // The folder comes back with a closing slash, though it was given without one.
    EXPECT_EQ(outcome.temporaryDirectory, dir.path() + "/");
    // Checked repeatedly, as a process that was told to stop may take a moment to be gone.
    EXPECT_TRUE(eventually([&] { return !alive(child); })) << "the child of the dead launch is stopped";
    EXPECT_FALSE(exists(ledger));
    for (const auto& path : dead) EXPECT_FALSE(exists(path)) << path;
    for (const auto& path : live) EXPECT_TRUE(exists(path)) << path;
    EXPECT_TRUE(exists(other));
    const auto lines = lifecycleLines(log);
    // Exactly two lines: deleting the dead process's stores adds none to this category.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Lumivane launching — pid=" + std::to_string(::getpid()));
    EXPECT_EQ(lines[1],
              "stopped 1 capture process(es) an earlier launch left running: log stream pid " + std::to_string(child));

    // Nothing is left to clean: the second launch says only that it launches.
    log.clear();
    // Same folder and arguments again, now with the ledger and the dead stores gone.
    const auto second = AppStartup::run(arguments, {}, calls.services(dir.path()));
    EXPECT_TRUE(second.stopped.empty());
    EXPECT_EQ(lifecycleLines(log).size(), 1u);
    for (const auto& path : live) EXPECT_TRUE(exists(path)) << path;
}

TEST(AppStartupTest, TheLaunchOptionsGoToTheirPartsInOrderExceptInATestRun) {
    TestSupport::TempDir dir;
    const AppStartup::Arguments arguments{"lumivane-app", "--instance-open", "127.0.0.1:7300", "--connect-device",
                                          "00008110-000A"};
    {
        Calls calls;
        AppStartup::run(arguments, {{"HOME", "/home/x"}}, calls.services(dir.path()));
        // The echo is asked for because of --connect-device, and comes before the steps whose log
        // lines it passes on; set up later, it would miss what they had already logged.
        EXPECT_EQ(calls.made,
                  (std::vector<std::string>{"stop children at exit", "echo outcomes", "legacy helper 1",
                                            "instance arguments", "open instance", "device 00008110-000A"}));
        // The address given with --instance-open arrives parsed into the options, as one entry.
        ASSERT_EQ(calls.instanceOptions.open.size(), 1u);
        EXPECT_TRUE(calls.instanceOptions.enabled);
    }
    // The variable's presence marks a test run, whatever its value: the empty text counts as well.
    for (const char* value : {"/tmp/x.xctestconfiguration", ""}) {
        Calls calls;
        AppStartup::run(arguments, {{AppStartup::testRunVariable, value}}, calls.services(dir.path()));
        // Stopping children at exit is kept even in a test run, while the instance and device
        // flags on the same command line are not acted on.
        EXPECT_EQ(calls.made, std::vector<std::string>{"stop children at exit"}) << "marker \"" << value << "\"";
    }
}

TEST(AppStartupTest, TheAppsServicesHandEveryLaunchStepOver) {
    // A step left empty here is one the app silently skips (its flags then do nothing).
    TestSupport::TempDir dir;
    // A settings file in the temporary folder, so the test leaves the user's own alone.
    Settings settings(dir.file("settings.json"));
    // The services are only built and checked for being set. None is called, so nothing real is
    // started or removed.
    const auto services = AppStartup::Services::standard(settings);
    EXPECT_TRUE(services.stopChildrenAtExit);
    EXPECT_TRUE(services.removeLegacyHelper);
    EXPECT_TRUE(services.runInstanceArguments);
    EXPECT_TRUE(services.openInstance);
    EXPECT_TRUE(services.captureDevice);
    EXPECT_TRUE(services.echoOutcomes);
}

TEST(AppStartupTest, FlagsThatActWithoutAWindowTellTheirOutcomeOnStandardErrorToo) {
    const std::string app(AppLog::subsystem);
    const SystemLog::Entry listed{app, "instance", SystemLog::Level::info, "instances: listed address 127.0.0.1:7300"};
    const SystemLog::Entry stopped{app, "instance", SystemLog::Level::error,
                                   "instances: stop-capture result=failed address 127.0.0.1:7300"};
    const SystemLog::Entry refused{app, "device", SystemLog::Level::error, "device: capture refused udid=X reason=y"};
    // Right subsystem and category, but the message does not begin with "instances:", so it must
    // be held back.
    const SystemLog::Entry protocol{app, "instance", SystemLog::Level::info, "listener: connection accepted"};
    // Reads like an outcome but comes from another subsystem, so the text and category alone must
    // not let it through.
    const SystemLog::Entry other{"io.sarnwick.lumivane.relay", "instance", SystemLog::Level::info, "instances: x"};
    struct Case {
        AppStartup::Arguments arguments;
        std::vector<bool> told;  // listed, stopped, refused, protocol, other
    };
    // An instance flag selects instance outcomes at info and error level alike, --connect-device
    // selects the device's, and both together select the union.
    const std::vector<Case> cases{
        {{"lumivane-app", "--list-instances"}, {true, true, false, false, false}},
        {{"lumivane-app", "--instance-stop", "127.0.0.1:7300"}, {true, true, false, false, false}},
        {{"lumivane-app", "--instance-quit", "127.0.0.1:7300"}, {true, true, false, false, false}},
        {{"lumivane-app", "--connect-device", "X"}, {false, false, true, false, false}},
        {{"lumivane-app", "--connect-device", "X", "--list-instances"}, {true, true, true, false, false}},
    };
    for (const auto& c : cases) {
        const auto wanted = AppStartup::windowlessOutcomes(c.arguments);
        // The filter is empty when no flag asks for an echo, and calling an empty std::function
        // throws, hence the stop here.
        ASSERT_TRUE(wanted) << c.arguments[1];
        std::vector<bool> told;
        // The order of the entries must match that of the told columns.
        for (const auto* entry : {&listed, &stopped, &refused, &protocol, &other}) told.push_back(wanted(*entry));
        EXPECT_EQ(told, c.told) << c.arguments[1];
    }
    // The flags that open a window, and none at all, tell nothing more.
    for (const AppStartup::Arguments& arguments :
         {AppStartup::Arguments{"lumivane-app"}, AppStartup::Arguments{"lumivane-app", "--instance-open", "h:1"},
          AppStartup::Arguments{"lumivane-app", "--connect-dlt", "h"}})
        EXPECT_FALSE(AppStartup::windowlessOutcomes(arguments)) << arguments.back();

    // Without such a flag the start-up asks for no echo.
    TestSupport::TempDir dir;
    Calls calls;
    // A plain file to open, with no flag. Only the echo is counted, as the other steps still run.
    AppStartup::run({"lumivane-app", "capture.dlt"}, {}, calls.services(dir.path()));
    EXPECT_EQ(std::ranges::count(calls.made, "echo outcomes"), 0);
}

// An empty list gives an empty text, and a comma stands only between entries.
TEST(AppStartupTest, ChildrenTextNamesEachByRoleAndPid) {
    EXPECT_EQ(AppStartup::childrenText({}), "");
    EXPECT_EQ(AppStartup::childrenText({{"log stream", 41, "", 0}, {"device tunnel", 7, "", 0}}),
              "log stream pid 41, device tunnel pid 7");
}

}  // namespace app_startup_test

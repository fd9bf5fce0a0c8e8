// The lines of `lumivane status`: sizes, one line per instance, why avahi-daemon could not
// search, where it looked, and this computer's serve found without avahi-daemon in a network of
// the test's own (also from a shell without the session's runtime folder), or told why not.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Support/PeerProcess.hpp"
#include "Support/PrivateNetwork.hpp"
#include "Support/PrivateMount.hpp"
#include "LumivaneTool/StatusCommand.hpp"
#include "Support/FakeSystemctl.hpp"
#include "Support/TestSupport.hpp"
#include "Platform/Text.hpp"

namespace status_command_test {

namespace {

TEST(StatusCommandTest, FormatByteCount) {
    const struct {
        int64_t bytes;
        std::string text;
    } cases[] = {
        {-5, ""},
        {0, ""},
        {1, ", 0 KB"},
        {999, ", 0 KB"},
        {1000, ", 1 KB"},
        {999'999, ", 999 KB"},
        {1'000'000, ", 1.0 MB"},
        {2'500'000, ", 2.5 MB"},
        {1'049'999, ", 1.0 MB"},
        {123'456'789'012, ", 123456.8 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusCommand::formatByteCount(c.bytes), c.text) << c.bytes;
}

TEST(StatusCommandTest, SurveyLines) {
    InstanceStatus idle;
    idle.name = "Lumivane 0000ABCD";
    idle.pid = 4321;
    idle.hostApp = "lumivane serve";
    idle.projectFolder = "/home/ada";
    idle.source = "console";
    idle.toolVersion = "0.1.0";
    InstanceStatus local = idle;
    local.capturing = true;
    local.level = "debug";
    local.deviceId = "local";
    local.deviceName = "this computer";
    local.rows = 1200;
    local.storeBytes = 2'500'000;
    InstanceStatus device = local;
    device.deviceName = "Ada's iPhone";
    device.deviceId = "00008110-001";
    device.level.reset();
    device.storeBytes = 0;
    InstanceStatus unnamed = device;
    unnamed.deviceName.reset();
    // Every text of a line comes from another process (the instance, its agent host's
    // clientInfo.name, DNS-SD): a line feed in one never prints a line of its own, and an escape
    // sequence never reaches the terminal.
    InstanceStatus hostile = device;
    hostile.name = "Lumivane 0000ABCD\nLumivane FAKE";
    hostile.hostApp = "Agent\nLumivane FAKE — pid 1, host x";
    hostile.projectFolder = "/home/ada/\x1b[2Jproject\r";
    hostile.source = "console\t";
    hostile.deviceId = "dev\x07";
    hostile.deviceName = "Ada's\xC2\x9B"
                         "phone";
    hostile.level = "debug\x7f";
    hostile.toolVersion = "0.1.0\u2028";
    const std::string start = "Lumivane 0000ABCD — pid 4321, host lumivane serve, folder /home/ada, ";
    const struct {
        std::variant<InstanceStatus, InstanceError> result;
        std::string line;
    } cases[] = {
        {idle, start + "not capturing, 0 rows, tool 0.1.0"},
        {local, start + "capturing console at level debug, 1200 rows, 2.5 MB, tool 0.1.0"},
        {device, start + "capturing console from Ada's iPhone [00008110-001], 1200 rows, tool 0.1.0"},
        {unnamed, start + "capturing console from 00008110-001 [00008110-001], 1200 rows, tool 0.1.0"},
        {hostile, "Lumivane 0000ABCD\\nLumivane FAKE — pid 4321, host Agent\\nLumivane FAKE — pid 1, host x, folder "
                  "/home/ada/\\u{1B}[2Jproject\\r, capturing console\\t from Ada's\\u{9B}phone [dev\\u{7}] at level "
                  "debug\\u{7F}, 1200 rows, tool 0.1.0\\u{2028}"},
        {InstanceError::timeout(), "Other — no answer (timed out)"},
        {InstanceError::unreachable("the \"service\" did not resolve\n"),
         "Other — no answer (out of reach: the \"service\" did not resolve\\n)"},
    };
    for (const auto& c : cases) EXPECT_EQ(StatusCommand::surveyLine("Other", c.result), c.line);
    EXPECT_EQ(StatusCommand::surveyLine("Lumivane\n\x1b]0;title\x07", InstanceError::timeout()),
              "Lumivane\\n\\u{1B}]0;title\\u{7} — no answer (timed out)");
}

TEST(StatusCommandTest, ASearchThatCouldNotLookSaysWhatIsNotListed) {
    using Outcome = StatusCommand::SearchOutcome;
    const std::string start =
        "Instances announced through avahi-daemon (another user's, or on the network) are not listed: ";
    EXPECT_EQ(StatusCommand::lookupProblem(Outcome{true, false, false, ""}), std::nullopt);
    EXPECT_EQ(StatusCommand::lookupProblem(Outcome{}), std::nullopt);
    EXPECT_EQ(StatusCommand::lookupProblem(Outcome{false, true, false, ""}),
              start + "avahi-daemon does not allow this program to search.");
    EXPECT_EQ(StatusCommand::lookupProblem(Outcome{true, false, true, "Avahi error -26: Daemon not running"}),
              start + "the search through avahi-daemon failed (Avahi error -26: Daemon not running). Is avahi-daemon "
                      "running?");
    // The line a status always prints says the one or the other.
    EXPECT_EQ(StatusCommand::searchLine(Outcome{true, false, false, ""}),
              "Instances announced through avahi-daemon are listed too: avahi-daemon is running.");
    EXPECT_EQ(StatusCommand::searchLine(Outcome{false, true, false, ""}),
              *StatusCommand::lookupProblem(Outcome{false, true, false, ""}));
    // Without a key there is nothing to search for: whether a search could start stands for it.
    EXPECT_EQ(StatusCommand::probeOutcome(std::nullopt), Outcome{});
    EXPECT_EQ(StatusCommand::probeOutcome(DnsSd::Error{-26, "Daemon not running"}),
              (Outcome{false, false, true, "Avahi error -26: Daemon not running"}));
    EXPECT_EQ(StatusCommand::probeOutcome(DnsSd::Error{DnsSd::errorAccessDenied, "Access denied"}),
              (Outcome{false, true, false, ""}));
}

namespace fs = std::filesystem;

/// The folders of a user of the test's own in `dir` (home, XDG folders, runtime folder, TMPDIR, a
/// fake systemctl and lumivane-log) and the environment that points the tool there, with no
/// system bus, so that no avahi-daemon answers.
std::vector<std::string> scratchHome(const TestSupport::TempDir& dir) {
    for (const char* folder : {"home", "config", "data", "cache", "run", "tmp", "fake"}) {
        fs::create_directories(dir.file(folder));
        fs::permissions(dir.file(folder), fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::create_symlink(TestSupport::fakePath("log-source"), dir.file("fake/lumivane-log"));
    TestSupport::writeFakeSystemctl(dir, false);
    return {"HOME=" + dir.file("home"),
            "XDG_CONFIG_HOME=" + dir.file("config"),
            "XDG_DATA_HOME=" + dir.file("data"),
            "XDG_CACHE_HOME=" + dir.file("cache"),
            "XDG_RUNTIME_DIR=" + dir.file("run"),
            "TMPDIR=" + dir.file("tmp"),
            "LUMIVANE_INSTANCE_KEY_FILE=" + dir.file("data/instance.key"),
            "LUMIVANE_TOOL_OVERRIDES=" + dir.file("fake"),
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir.file("no-bus")};
}

/// What serve has written to `output` once it says it listens (its entry is written by then), or
/// after 20 s without, with a failure.
std::string listeningText(const std::string& output) {
    std::string text;
    EXPECT_TRUE(TestSupport::eventually(
        [&] {
            text = fs::exists(output) ? TestSupport::readFile(output) : "";
            return text.find(". Stop it with Ctrl-C.\n") != std::string::npos;
        },
        20))
        << "serve did not listen: " << text;
    return text;
}

// In a network of the test's own and with no system bus, so no avahi-daemon can answer: a
// running serve is listed from the runtime folder and status ends with 0; a serve killed with
// SIGKILL (which leaves its entry behind) is not listed, and its entry is swept; one that ends
// with SIGTERM removes its entry itself.
TEST(StatusCommandTest, WithoutAvahiThisComputersServeIsListedAndAKilledOneIsNot) {
    if (const auto why = TestSupport::enterPrivateNetwork()) GTEST_SKIP() << *why;
    TestSupport::TempDir dir;
    const auto env = scratchHome(dir);
    const std::string lumivane = TestSupport::binPath("lumivane");
    const std::string entries = dir.file("run/lumivane/instances");

    // Starts serve and returns its instance name once it listens (its entry is written by then).
    const auto serve = [&](const std::string& output, std::unique_ptr<TestSupport::PeerProcess>& process) {
        process = std::make_unique<TestSupport::PeerProcess>(std::vector<std::string>{lumivane, "serve"}, env, output);
        const std::string text = listeningText(output);
        return text.find(". Stop it with Ctrl-C.\n") != std::string::npos ? text.substr(0, 17) : std::string();
    };
    int runs = 0;
    const auto status = [&] {
        const std::string output = dir.file("status-" + std::to_string(++runs) + ".out");
        const int code = TestSupport::runToEnd({lumivane, "status"}, env, output);
        return std::pair{code, TestSupport::readFile(output)};
    };
    const std::string notListed = "Instances announced through avahi-daemon (another user's, or on the network) are\n"
                                  "not listed: the search through avahi-daemon failed (Avahi error ";

    std::unique_ptr<TestSupport::PeerProcess> running;
    const std::string name = serve(dir.file("serve.out"), running);
    ASSERT_TRUE(name.starts_with("Lumivane ")) << name;
    const auto [code, text] = status();
    EXPECT_EQ(code, 0) << text;
    EXPECT_TRUE(text.starts_with(name + " — pid " + std::to_string(running->pid()) + ", host lumivane serve, "))
        << text;
    EXPECT_NE(text.find(notListed), std::string::npos) << text;
    EXPECT_EQ(text.find("No Lumivane instance"), std::string::npos) << text;
    EXPECT_NE(text.find("\nLooked for this computer's instances in " + entries + ".\n"), std::string::npos) << text;

    // The serve's store: named by its process id and a tag of its own.
    const std::string stores = dir.file("tmp/lumivane-" + std::to_string(::getuid()));
    const std::string prefix = "lumivane-mcp-" + std::to_string(running->pid()) + "-";
    std::string store;
    for (const auto& entry : fs::directory_iterator(stores)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(prefix) && file.ends_with(".sqlite")) store = entry.path().string();
    }
    EXPECT_TRUE(fs::exists(store)) << stores << "/" << prefix << "*.sqlite";
    ::kill(running->pid(), SIGKILL);
    EXPECT_TRUE(running->wait(std::chrono::seconds(10)));
    EXPECT_FALSE(fs::is_empty(entries)) << "a killed serve cannot remove its entry";
    const auto [afterCode, after] = status();
    EXPECT_EQ(afterCode, 0) << after;
    EXPECT_TRUE(after.starts_with("No Lumivane instance is running on this computer.\n")) << after;
    EXPECT_EQ(after.find(name), std::string::npos) << after;
    EXPECT_NE(after.find(notListed), std::string::npos) << after;
    EXPECT_TRUE(fs::is_empty(entries)) << "the dead serve's entry was not swept";
    EXPECT_FALSE(fs::exists(store)) << "the dead serve's store was not removed";

    std::unique_ptr<TestSupport::PeerProcess> ended;
    ASSERT_FALSE(serve(dir.file("ended.out"), ended).empty());
    EXPECT_FALSE(fs::is_empty(entries));
    ::kill(ended->pid(), SIGTERM);
    EXPECT_TRUE(ended->wait(std::chrono::seconds(10)));
    EXPECT_EQ(ended->exitCode(), 0);
    EXPECT_TRUE(fs::is_empty(entries)) << "serve did not remove its entry when it ended";
}

// The next start of status or mcp removes the entries that killed instances left, and the store
// an entry names when it is the one the tool makes for that entry's pid and no process holds
// that pid: a store named for another pid, or outside the tool's folder, stays, and so does the
// store of a pid that another process holds now. Status says where it looked and whether
// avahi-daemon answers also when there is no key yet.
TEST(StatusCommandTest, TheNextStartRemovesWhatKilledInstancesLeftAndStatusSaysWhereItLooked) {
    TestSupport::TempDir dir;
    const auto env = scratchHome(dir);
    const std::string entries = dir.file("run/lumivane/instances/");
    const std::string stores = dir.file("tmp/lumivane-" + std::to_string(::getuid()) + "/");
    const auto storeOf = [&](int64_t pid) { return stores + "lumivane-mcp-" + std::to_string(pid) + ".sqlite"; };
    const std::string outside = dir.file("home/lumivane-mcp-999999999.sqlite");
    const std::string ownPid = storeOf(::getpid());
    struct Planted {
        int64_t pid;
        uint64_t started;
        std::string store;
    };
    const std::vector<Planted> planted{
        {999999999, 5, storeOf(999999999)},  // killed: its entry and its store go
        {999999998, 5, ownPid},              // names the store of a running pid: it stays
        {999999997, 5, outside},             // names a file outside the tool's folder: it stays
        {1, 1, storeOf(1)},                  // pid 1 runs, started at another time: only the entry goes
    };
    const auto plant = [&] {
        fs::create_directories(entries);
        fs::create_directories(stores);
        for (const auto& p : planted) {
            TestSupport::writeFile(entries + std::to_string(p.pid) + ".instance",
                                   "{\"name\":\"Lumivane DEAD" + std::to_string(p.pid % 10000) +
                                       "\",\"port\":4712,\"pid\":" + std::to_string(p.pid) +
                                       ",\"started\":" + std::to_string(p.started) +
                                       ",\"network\":\"net:[1]\",\"store\":\"" + p.store + "\"}\n",
                                   0600);
            for (const char* suffix : {"", "-wal", "-shm"}) TestSupport::writeFile(p.store + suffix, "x", 0600);
        }
    };
    const std::string lumivane = TestSupport::binPath("lumivane");
    for (const char* command : {"status", "mcp"}) {
        SCOPED_TRACE(command);
        plant();
        const std::string output = dir.file(std::string(command) + ".out");
        EXPECT_EQ(TestSupport::runToEnd({lumivane, command}, env, output), 0);
        for (const auto& p : planted) EXPECT_FALSE(fs::exists(entries + std::to_string(p.pid) + ".instance")) << p.pid;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_FALSE(fs::exists(storeOf(999999999) + suffix)) << suffix;
            EXPECT_TRUE(fs::exists(ownPid + suffix)) << suffix;
            EXPECT_TRUE(fs::exists(outside + suffix)) << suffix;
            EXPECT_TRUE(fs::exists(storeOf(1) + suffix)) << suffix;
        }
        if (std::string(command) == "status") {
            const std::string text = TestSupport::readFile(output);
            const std::string start = "No Lumivane instance is running on this computer.\n"
                                      "Looked for this computer's instances in " +
                                      dir.file("run/lumivane/instances") +
                                      ".\nInstances announced through avahi-daemon (another user's, or on the network) "
                                      "are\nnot listed: the search through avahi-daemon failed (Avahi error ";
            EXPECT_TRUE(text.starts_with(start)) << text;
            EXPECT_TRUE(text.ends_with("running?\n"
                                       "Login service: not installed (`lumivane serve --install` sets it up).\n"))
                << text;
            // Avahi's reason is wrapped with its line: every line but the folder's fits 80 columns.
            for (const auto line : Text::splitLines(text)) {
                if (line.starts_with("Looked for ")) continue;
                EXPECT_LE(std::ranges::count_if(line, [](char c) { return (c & 0xC0) != 0x80; }), 80) << line;
            }
            EXPECT_FALSE(fs::exists(dir.file("data/instance.key"))) << "status made a key";
        }
    }
}

// A serve started in a login session records itself in /run/user/<uid>, where status run without
// the session's variable (su, sudo, docker exec) finds it. With another user's folder on the way,
// serve says on standard error why it could not record itself, and status where it looked and
// why it could not.
TEST(StatusCommandTest, WithoutTheSessionsVariableStatusFindsServeOrSaysWhyNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder is made with chown";
    if (const auto why = TestSupport::enterPrivateNetwork()) GTEST_SKIP() << *why;
    TestSupport::PrivateRun run;
    if (run.refused()) GTEST_SKIP() << "no /run of the test's own: " << *run.refused();
    TestSupport::ScopedEnv noSession("XDG_RUNTIME_DIR", nullptr);
    const std::string runUser = "/run/user/" + std::to_string(::getuid());
    ASSERT_EQ(::mkdir("/run/user", 0755), 0);
    ASSERT_EQ(::mkdir(runUser.c_str(), 0700), 0);
    TestSupport::TempDir dir;
    // The test's home without a session folder: `env` names none.
    std::vector<std::string> env = scratchHome(dir);
    std::erase_if(env, [](const std::string& entry) { return entry.starts_with("XDG_RUNTIME_DIR="); });
    std::vector<std::string> session = env;
    session.push_back("XDG_RUNTIME_DIR=" + runUser);
    const std::string lumivane = TestSupport::binPath("lumivane");
    const auto status = [&](const std::string& output) {
        EXPECT_EQ(TestSupport::runToEnd({lumivane, "status"}, env, output), 0);
        return TestSupport::readFile(output);
    };

    {
        TestSupport::PeerProcess serve({lumivane, "serve"}, session, dir.file("serve.out"));
        const std::string name = listeningText(dir.file("serve.out")).substr(0, 17);
        const std::string text = status(dir.file("status.out"));
        EXPECT_TRUE(text.starts_with(name + " — pid " + std::to_string(serve.pid()) + ", ")) << text;
        EXPECT_NE(text.find("\nLooked for this computer's instances in " + runUser + "/lumivane/instances.\n"),
                  std::string::npos)
            << text;
    }

    const std::string held = runUser + "/lumivane";
    ASSERT_EQ(::chown(held.c_str(), 65534, 65534), 0);
    const std::string why = "The directory " + held + " belongs to another user; remove it and try again.";
    TestSupport::PeerProcess serve({lumivane, "serve"}, session, dir.file("held.out"));
    const std::string said = listeningText(dir.file("held.out"));
    EXPECT_NE(said.find("lumivane: this instance could not record itself for `lumivane status` and the app on this "
                        "computer, which find it through avahi-daemon only: " +
                        why + "\n"),
              std::string::npos)
        << said;
    const std::string text = status(dir.file("held-status.out"));
    EXPECT_TRUE(text.starts_with("No Lumivane instance is running on this computer.\nThis computer's instances could "
                                 "not be looked for: " +
                                 why + "\n"))
        << text;
}

// Three serves on one runtime folder: one here and two in PID namespaces of their own, where
// both are process 1. None takes another's entry or sweeps it for a gone one, so status lists all
// three, also when asked again; a killed one's entry goes at the next look, and only its own.
TEST(StatusCommandTest, ServesInOtherPidNamespacesAreListedBesideThisOne) {
    const std::vector<std::string> isolated = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child"};
    {
        std::vector<std::string> probe = isolated;
        probe.push_back("/bin/true");
        TestSupport::TempDir scratch;
        if (TestSupport::runToEnd(probe, {}, scratch.file("probe.out")) != 0)
            GTEST_SKIP() << "no PID namespace can be made here (needs root or user namespaces)";
    }
    if (const auto why = TestSupport::enterPrivateNetwork()) GTEST_SKIP() << *why;
    TestSupport::TempDir dir;
    const auto env = scratchHome(dir);
    const std::string lumivane = TestSupport::binPath("lumivane");
    const std::string entries = dir.file("run/lumivane/instances");

    struct Serve {
        std::unique_ptr<TestSupport::PeerProcess> process;
        std::string name;
    };
    const auto serve = [&](std::vector<std::string> argv, const std::string& output) {
        argv.insert(argv.end(), {lumivane, "serve"});
        Serve started{std::make_unique<TestSupport::PeerProcess>(argv, env, output), ""};
        started.name = listeningText(output).substr(0, 17);
        return started;
    };
    int runs = 0;
    const auto status = [&] {
        const std::string output = dir.file("status-" + std::to_string(++runs) + ".out");
        EXPECT_EQ(TestSupport::runToEnd({lumivane, "status"}, env, output), 0);
        return TestSupport::readFile(output);
    };
    const auto entryCount = [&] { return std::distance(fs::directory_iterator(entries), fs::directory_iterator()); };

    Serve here = serve({}, dir.file("here.out"));
    Serve first = serve(isolated, dir.file("first.out"));
    Serve second = serve(isolated, dir.file("second.out"));
    ASSERT_FALSE(here.name.empty() || first.name.empty() || second.name.empty());
    for (int look = 0; look < 2; ++look) {
        SCOPED_TRACE("look " + std::to_string(look));
        const std::string text = status();
        EXPECT_EQ(text.find("No Lumivane instance"), std::string::npos) << text;
        EXPECT_NE(text.find(here.name + " — pid " + std::to_string(here.process->pid()) + ", host lumivane serve"),
                  std::string::npos)
            << text;
        for (const Serve* isolatedServe : {&first, &second})
            EXPECT_NE(text.find(isolatedServe->name + " — pid 1, host lumivane serve"), std::string::npos) << text;
        EXPECT_EQ(entryCount(), 3);
    }

    // SIGKILL leaves the entry behind; only a lock nobody holds any longer tells it is dead.
    first.process->stop();
    const std::string text = status();
    EXPECT_EQ(text.find(first.name), std::string::npos) << text;
    EXPECT_NE(text.find(here.name + " — pid "), std::string::npos) << text;
    EXPECT_NE(text.find(second.name + " — pid 1, "), std::string::npos) << text;
    EXPECT_EQ(entryCount(), 2);
}

}  // namespace

}  // namespace status_command_test

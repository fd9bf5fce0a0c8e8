// ctest-labels: threaded
// `lumivane serve` and `lumivane status` as a user runs them, inside host A of the namespaced
// test hosts (their own avahi-daemon; never this machine's network), with a private home, one
// key, and Tests/Fakes/log-source as the log tool. This process joins host A's network to be
// a viewer of the instances.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Support/AwaitSupport.hpp"
#include "Support/MdnsHosts.hpp"
#include "Support/FakeSystemctl.hpp"
#include "Support/TestSupport.hpp"
#include "instance/InstanceClient.hpp"
#include "instance/InstanceKey.hpp"

namespace serve_command_peer_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::MdnsHosts;
using TestSupport::PeerProcess;

const std::string lumivane = TestSupport::binPath("lumivane");

struct Listening {
    std::string name;
    uint16_t port = 0;
};

/// The name and port of serve's one listening line, or nothing when `text` is not exactly that.
std::optional<Listening> listeningLine(const std::string& text) {
    const std::string middle = " serves this computer's log to the Lumivane app on this computer, on port ";
    const std::string end = ". Stop it with Ctrl-C.\n";
    const size_t at = text.find(middle);
    if (at != 17 || !text.starts_with("Lumivane ") || !text.ends_with(end)) return std::nullopt;
    if (text.find_first_not_of("0123456789ABCDEF", 9) != 17) return std::nullopt;
    const std::string port = text.substr(at + middle.size(), text.size() - end.size() - at - middle.size());
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return Listening{text.substr(0, 17), static_cast<uint16_t>(std::stoi(port))};
}

/// True when `line` is the status line of the instance `name` that captures nothing and holds
/// no rows: "<name> — pid <n>, host lumivane serve, folder <f>, not capturing, 0 rows[, <k> KB], tool 0.1.0".
bool idleLine(const std::string& line, const std::string& name) {
    const std::string start = name + " — pid ";
    if (!line.starts_with(start) || !line.ends_with(", tool 0.1.0")) return false;
    const size_t host = line.find(", host lumivane serve, folder ");
    if (host == std::string::npos || line.find_first_not_of("0123456789", start.size()) != host || host == start.size())
        return false;
    return line.find(", not capturing, 0 rows", host) != std::string::npos;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ServeCommandPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = MdnsHosts::unavailable()) GTEST_SKIP() << *why;
        hosts = std::make_unique<MdnsHosts>();
        for (const char* folder : {"home", "config", "data", "cache", "tmp", "run", "fake"})
            fs::create_directories(dir.file(folder));
        fs::permissions(dir.file("tmp"), fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(dir.file("run"), fs::perms::owner_all, fs::perm_options::replace);
        fs::create_symlink(TestSupport::fakePath("log-source"), dir.file("fake/lumivane-log"));
        TestSupport::writeFakeSystemctl(dir, false);
    }

    /// The serve and status environment: everything of this user lives in the test's folder.
    std::vector<std::string> environment(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> env{"env",
                                     "HOME=" + dir.file("home"),
                                     "XDG_CONFIG_HOME=" + dir.file("config"),
                                     "XDG_DATA_HOME=" + dir.file("data"),
                                     "XDG_CACHE_HOME=" + dir.file("cache"),
                                     "TMPDIR=" + dir.file("tmp"),
                                     "XDG_RUNTIME_DIR=" + dir.file("run"),
                                     "LUMIVANE_INSTANCE_KEY_FILE=" + keyFile(),
                                     "LUMIVANE_TOOL_OVERRIDES=" + dir.file("fake"),
                                     "LUMIVANE_FAKE_INTERVAL=0.05",
                                     "LUMIVANE_FAKE_ARGS=" + dir.file("log-arguments")};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }
    std::vector<std::string> command(const std::vector<std::string>& words,
                                     const std::vector<std::string>& more = {}) const {
        auto argv = environment(more);
        argv.push_back(lumivane);
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    }
    std::string keyFile() const { return dir.file("data/Lumivane/instance.key"); }

    /// Starts `lumivane serve` in host A and waits for its line.
    std::unique_ptr<PeerProcess> serve(const std::string& output, Listening& listening,
                                       const std::vector<std::string>& more = {}) {
        auto process = hosts->start(hosts->a(), command({"serve"}, more), output);
        std::optional<Listening> line;
        if (TestSupport::eventually([&] { return (line = listeningLine(TestSupport::readFile(output))).has_value(); }))
            listening = *line;
        else ADD_FAILURE() << "no listening line: " << TestSupport::readFile(output);
        return process;
    }

    /// `lumivane status` in host A: its exit code and output (both streams).
    std::pair<int, std::string> status() const {
        std::string out;
        const int code = hosts->run(hosts->a(), command({"status"}), out);
        return {code, out};
    }

    /// Status until `done` holds for its output (announcements take a moment), or 20 s.
    std::string statusUntil(const std::function<bool(const std::string&)>& done) const {
        std::string last;
        for (int i = 0; i < 40; ++i) {
            last = status().second;
            if (done(last)) return last;
            std::this_thread::sleep_for(500ms);
        }
        return last;
    }

    /// True once no store file of `pid` is left in the private temporary folder.
    bool storeGone(pid_t pid) const {
        const std::string name = "lumivane-mcp-" + std::to_string(pid) + ".sqlite";
        for (const auto& entry : fs::recursive_directory_iterator(dir.file("tmp")))
            if (entry.path().filename().string().starts_with(name)) return false;
        return true;
    }

    /// The log tool children started with this test's settings that still run.
    int logChildren() const {
        int found = 0;
        const std::string marker = "LUMIVANE_FAKE_ARGS=" + dir.file("log-arguments");
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
            std::ifstream stat(entry.path() / "stat");
            std::string state;
            std::getline(stat, state);
            const bool zombie = state.find(") Z ") != std::string::npos;
            if (!zombie && text.find(marker + '\0') != std::string::npos &&
                text.find("LUMIVANE_INSTANCE_KEY_FILE") != std::string::npos) {
                std::ifstream comm(entry.path() / "comm");
                std::string name;
                std::getline(comm, name);
                if (name != "lumivane") ++found;
            }
        }
        return found;
    }

    TestSupport::TempDir dir;
    std::unique_ptr<MdnsHosts> hosts;
};

/// Waits for `predicate` up to `patience`: instances in two namespaces take longer than the usual.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds patience = 20s) {
    return TestSupport::eventually(predicate, patience);
}

TEST_F(ServeCommandPeerTest, TwoInstancesAViewerAndTheirEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "joining a test host's network as a viewer needs root here";
    // Every thread that makes sockets from now on (the utility pool's) is in host A.
    if (const auto why = hosts->enterNetwork(hosts->a())) GTEST_SKIP() << *why;

    Listening first, second;
    auto one = serve(dir.file("one.out"), first, {"LUMIVANE_MCP_IDLE_MINUTES=0.05"});
    auto two = serve(dir.file("two.out"), second);
    ASSERT_NE(first.port, 0);
    ASSERT_NE(second.port, 0);
    EXPECT_NE(first.name, second.name);

    // Both are listed, in name order, neither capturing; where status looked; that avahi-daemon
    // was asked (wrapped to 80 columns); the login service's line last.
    const auto [low, high] = std::minmax(first.name, second.name);
    const std::string looked = "Looked for this computer's instances in " + dir.file("run") + "/lumivane/instances.";
    const auto both = [&](const std::string& out) {
        const auto lines = linesOf(out);
        return lines.size() == 6 && out.ends_with("\n") && idleLine(lines[0], low) && idleLine(lines[1], high) &&
               lines[2] == looked &&
               lines[3] == "Instances announced through avahi-daemon are listed too: avahi-daemon is" &&
               lines[4] == "running." &&
               lines[5] == "Login service: not installed (`lumivane serve --install` sets it up).";
    };
    const std::string listed = statusUntil(both);
    EXPECT_TRUE(both(listed)) << listed;
    EXPECT_EQ(status().first, 0);

    // A viewer's rows request starts the log tool at level debug.
    const auto key = InstanceKey::load(keyFile());
    ASSERT_TRUE(key);
    auto connecting = InstanceClient::connect("127.0.0.1", first.port, *key, 5);
    auto viewer = TestSupport::runAwaitable(std::move(connecting));
    auto asking = viewer->rows(LumivaneLogLevel::Trace, "", std::nullopt, 5);
    auto rows = TestSupport::runAwaitable(std::move(asking));
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.file("log-arguments")); }));
    EXPECT_NE(TestSupport::readFile(dir.file("log-arguments")).find("--level\ndebug\n"), std::string::npos);
    // Capturing, with rows stored already: the stop below then has rows to report.
    const auto capturingWithRows = [&](const std::string& out) {
        for (const auto& line : linesOf(out))
            if (line.starts_with(first.name + " — pid") &&
                line.find("capturing console at level debug, ") != std::string::npos &&
                line.find("capturing console at level debug, 0 rows") == std::string::npos)
                return true;
        return false;
    };
    const std::string capturing = statusUntil(capturingWithRows);
    EXPECT_TRUE(capturingWithRows(capturing)) << capturing;

    // The viewer stops the capture: the instance reports it stopped.
    auto stopping = viewer->stopCapture(5);
    const InstanceStatus stopped = TestSupport::runAwaitable(std::move(stopping));
    EXPECT_FALSE(stopped.capturing);
    // Rows were stored, so the idle release below has something to release.
    EXPECT_GT(stopped.rows, 0);
    EXPECT_TRUE(eventually([&] { return logChildren() == 0; }));

    // The viewer leaves: with a short idle limit the store is released.
    rows.reset();
    viewer->close();
    viewer.reset();
    auto again = InstanceClient::connect("127.0.0.1", first.port, *key, 5);
    auto observer = TestSupport::runAwaitable(std::move(again));
    EXPECT_TRUE(eventually(
        [&] {
            auto asking = observer->status(5);
            const InstanceStatus s = TestSupport::runAwaitable(std::move(asking));
            return s.rows == 0 && !s.capturing;
        },
        30s));

    // A quit request: the store goes, the process ends with 0.
    auto quitting = observer->quit(5);
    TestSupport::runAwaitableVoid(std::move(quitting));
    const pid_t onePid = one->pid();
    ASSERT_TRUE(one->wait(10s));
    EXPECT_EQ(one->exitCode(), 0);
    EXPECT_TRUE(storeGone(onePid));

    // SIGINT: the same.
    const pid_t twoPid = two->pid();
    ::kill(twoPid, SIGINT);
    ASSERT_TRUE(two->wait(10s));
    EXPECT_EQ(two->exitCode(), 0);
    EXPECT_TRUE(storeGone(twoPid));
    EXPECT_EQ(logChildren(), 0);
}

TEST_F(ServeCommandPeerTest, FailuresEndWithOne) {
    Listening first;
    auto one = serve(dir.file("one.out"), first);
    ASSERT_NE(first.port, 0);

    // The port is taken.
    std::string out;
    EXPECT_EQ(hosts->run(hosts->a(), command({"serve", "--port", std::to_string(first.port)}), out), 1);
    EXPECT_TRUE(out.starts_with("lumivane: cannot listen on port " + std::to_string(first.port) + ": ")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

    // A key that cannot be read: nothing listens.
    fs::create_directories(dir.file("key-folder"));
    EXPECT_EQ(hosts->run(hosts->a(), command({"serve"}, {"LUMIVANE_INSTANCE_KEY_FILE=" + dir.file("key-folder")}), out),
              1);
    EXPECT_TRUE(out.starts_with("lumivane: cannot read or create this computer's key: ")) << out;
    EXPECT_EQ(out.find("serves this computer's log"), std::string::npos) << out;

    // No avahi-daemon: this computer's instance is still listed from its entry, and what only
    // avahi-daemon could find is told as not looked up.
    hosts->stopAvahi(hosts->a());
    const auto [code, text] = status();
    EXPECT_EQ(code, 0) << text;
    const auto lines = linesOf(text);
    ASSERT_GE(lines.size(), 4u) << text;
    EXPECT_TRUE(idleLine(lines[0], first.name)) << text;
    EXPECT_TRUE(lines[1].starts_with("Looked for this computer's instances in ")) << text;
    EXPECT_EQ(lines[2], "Instances announced through avahi-daemon (another user's, or on the network) are") << text;
    EXPECT_TRUE(lines[3].starts_with("not listed: the search through avahi-daemon failed (")) << text;
    EXPECT_EQ(text.find("No Lumivane instance"), std::string::npos);
}

}  // namespace

}  // namespace serve_command_peer_test

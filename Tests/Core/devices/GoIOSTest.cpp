// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>

#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Support/AwaitSupport.hpp"
#include "capture/CaptureChildren.hpp"
#include "Platform/ExternalTools.hpp"
#include "Support/LoopbackServer.hpp"
#include "devices/GoIOS.hpp"
#include "capture/LumivaneCache.hpp"
#include "Platform/ProcessInfo.hpp"
#include "Support/TestSupport.hpp"

namespace go_ios_test {

namespace {

using namespace std::chrono_literals;

// mkdtemp replaces the six X characters inside the string's own buffer, so after the call the
// pattern itself is the path of the new folder and can be returned as it is.
std::string freshDirectory(const char* name) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/" + name + "-XXXXXX";
    ::mkdtemp(pattern.data());
    return pattern;
}

// go-ios' environment and the caches directory are taken once per process: everything they
// carry (the fake's answer folder too) is set before anything runs.
const std::string cacheHome = [] {
    // Points the cache at a temporary folder, so the paths derived from XDG_CACHE_HOME stay out of
    // the user's own cache. The values "dropped" and "kept" say what
    // ChildrenGetACleanedEnvironment expects to happen to each variable.
    const std::string cache = freshDirectory("lumivane-goios-cache");
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::setenv("GO_IOS_SECRET", "dropped", 1);
    ::setenv("ENABLE_GO_IOS_AGENT", "dropped", 1);
    ::setenv("go_ios_lower", "kept", 1);
    ::setenv("GO_IOSX", "kept", 1);
    return cache;
}();
// Initialised after cacheHome, because constants at namespace scope in one source file are set up
// from top to bottom. Both therefore exist before main starts the first test.
const std::string answerFolder = [] {
    const std::string folder = freshDirectory("lumivane-goios-answers");
    ::setenv("LUMIVANE_FAKE_DIR", folder.c_str(), 1);
    return folder;
}();

// The fake go-ios with its answer folder, emptied for every test.
class GoIOSFake : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is emptied rather than replaced, since LUMIVANE_FAKE_DIR was exported once
        // with this path and the fake must keep finding it. An answer left by an earlier test
        // would otherwise steer the next one.
        std::filesystem::create_directories(answerFolder);
        for (const auto& entry : std::filesystem::directory_iterator(answerFolder)) std::filesystem::remove_all(entry);
    }
    // Runs once after the last test of the suite. Removing the folders after each test would take
    // away paths that the process-wide environment still names.
    static void TearDownTestSuite() {
        std::filesystem::remove_all(answerFolder);
        std::filesystem::remove_all(cacheHome);
    }
    static std::string file(const std::string& name) { return answerFolder + "/" + name; }
    // An answer is a file named key.suffix: answer("go-ios.list", "status", "1") writes
    // go-ios.list.status. Writing the same key and suffix again replaces what the fake will do on
    // its next run.
    void answer(const std::string& key, const std::string& suffix, const std::string& content) {
        TestSupport::writeFile(file(key + "." + suffix), content);
    }
    // Parses the fake's call log, which holds one argument per line and a line "----" after each
    // call. No log file means no calls, so the result is empty instead of an error.
    std::vector<std::vector<std::string>> calls(const std::string& tool = "go-ios") const {
        // Starts with one open record that collects arguments; each "----" closes it and opens the
        // next.
        std::vector<std::vector<std::string>> out(1);
        std::string text;
        try {
            text = TestSupport::readFile(file(tool + ".calls"));
        } catch (...) {
            return {};
        }
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            if (line == "----") out.emplace_back();
            else out.back().push_back(line);
        }
        // Drops the record still open at the end. "list\n----\n" gives {list} and {}, and leaves
        // {list}. A call whose separator is not written yet is dropped too, so a caller that polls
        // sees whole calls only.
        out.pop_back();
        return out;
    }
    // Dereferences the result without a check, so it needs the override folder to be in force and
    // to hold the fake.
    std::string goIOS() const { return *GoIOS::find(); }

    // As a fixture member it is set before SetUp and undone after the test body, so each test
    // starts with the fakes folder as the override, even after one that pointed it elsewhere.
    TestSupport::ScopedEnv overrides{"LUMIVANE_TOOL_OVERRIDES", std::string(LUMIVANE_FAKES_DIR)};
};

using GoIOSTest = GoIOSFake;

// The last line that qualifies wins. A plain line counts as it stands, trailing spaces included. A
// JSON line counts only at level WARN or ERROR in capitals and with a msg; it reads "msg: err",
// with "error" used when "err" is absent. The warning that the agent is not running is passed
// over, so the "real" error before it is still reported.
TEST_F(GoIOSTest, ComplaintIsTheLastPlainLineOrWarningOrError) {
    struct Case {
        std::string errors;
        std::optional<std::string> complaint;
    };
    const std::vector<Case> cases{
        {"", std::nullopt},
        {"\n\r\n\n", std::nullopt},
        {R"({"level":"ERROR","msg":"no device","err":"Is it attached"})"
         "\n",
         "no device: Is it attached"},
        {R"({"level":"ERROR","msg":"no device","err":"Is it attached"})"
         "\nplain text after  \n",
         "plain text after  "},
        {R"({"level":"info","msg":"a"})"
         "\n"
         R"({"level":"error","msg":"b"})"
         "\n",
         std::nullopt},
        {R"({"level":"ERROR","msg":"real"})"
         "\n"
         R"({"level":"WARN","msg":"go-ios agent is not running, start it"})",
         "real"},
        {R"({"level":"WARN","msg":"m","err":"first","error":"second"})", "m: first"},
        {R"({"level":"WARN","msg":"m","error":"second"})", "m: second"},
        {R"({"level":"ERROR","err":"no msg"})", std::nullopt},
        {R"({"level":"ERROR","msg":null,"err":"x"})", std::nullopt},
        // Lines that are not such an object are plain text: another type, not an object, not JSON.
        {R"({"level":"ERROR","msg":5})", R"({"level":"ERROR","msg":5})"},
        {"[1,2]", "[1,2]"},
        {R"({"level":"ERROR","msg":"x"} trailing)", R"({"level":"ERROR","msg":"x"} trailing)"},
    };
    for (const auto& c : cases) EXPECT_EQ(GoIOS::complaint(c.errors), c.complaint) << c.errors;
}

// Matching is case-sensitive, so "passwordprotected" gives no advice. A locked device takes
// precedence over a trust problem when a text names both. The retry words end the locked and
// untrusted advice but take no part in the USB one.
TEST_F(GoIOSTest, AdviceForPairingAndLockProblems) {
    const std::string retry = "start the capture again";
    const std::string locked = "the device is locked \u2014 unlock it and start the capture again";
    const std::string untrusted =
        "the device does not trust this computer \u2014 unlock it, tap Trust on it and start the capture again";
    struct Case {
        std::string text;
        std::optional<std::string> advice;
    };
    const std::vector<Case> cases{
        {"x: PasswordProtected", locked},
        {"UserDeniedPairing and PasswordProtected", locked},
        {"failed: is the device paired?", untrusted},
        {"InvalidHostID", untrusted},
        {"PairingDialogResponsePending", untrusted},
        {"UserDeniedPairing", untrusted},
        {"device not found. Is it attached to this machine?", "the device is not connected by USB"},
        {"passwordprotected", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GoIOS::advice(c.text, retry), c.advice) << c.text;
}

// The level becomes a list of the kinds to let through: default leaves out info, info adds it, and
// debug passes no level argument at all.
TEST_F(GoIOSTest, MessagesAndTraceArguments) {
    EXPECT_EQ(
        GoIOS::notOnUSB("Ann's iPhone", "00008110-AB"),
        "Ann's iPhone, 00008110-AB, is not connected by USB. Connect it with a cable and unlock it; a device on Wi-Fi "
        "cannot be captured.");
    EXPECT_EQ(GoIOS::directFailure(std::nullopt), "The direct read failed (go-ios: no reason given)");
    EXPECT_EQ(GoIOS::directFailure("boom"), "The direct read failed (go-ios: boom)");
    using V = std::vector<std::string>;
    EXPECT_EQ(GoIOS::ostraceArguments("U1", 4567, CaptureLevel::default_),
              (V{"ostrace", "--udid", "U1", "--tunnel-info-port", "4567", "--level=default,error,fault"}));
    EXPECT_EQ(GoIOS::ostraceArguments("U1", 4567, CaptureLevel::info),
              (V{"ostrace", "--udid", "U1", "--tunnel-info-port", "4567", "--level=default,info,error,fault"}));
    EXPECT_EQ(GoIOS::ostraceArguments("U1", 4567, CaptureLevel::debug),
              (V{"ostrace", "--udid", "U1", "--tunnel-info-port", "4567"}));
}

// Identifiers are compared without regard to case. An attached device is reported in the spelling
// of the attached list, so "00008110-abcd" comes back as "00008110-ABCD"; one that is only known
// keeps the known spelling. Attached but not known gets the name "iPhone or iPad", and neither
// attached nor known is unknown.
TEST_F(GoIOSTest, ReachTellsUSBFromKnownAndUnknown) {
    const SourceRef phone{SourceRef::Kind::device, "device:X",   "Ann's iPhone", "iOS 18",
                          "00008110-abcd",         std::nullopt, false,          "iphone"};
    const SourceRef mac = SourceRef::thisMac();
    const std::vector<SourceRef> known{mac, phone};
    struct Case {
        std::string udid;
        std::vector<std::string> attached;
        GoIOS::Reach reach;
    };
    const std::vector<Case> cases{
        {"00008110-abcd", {"OTHER", "00008110-ABCD"}, GoIOS::Reach::onUSB("00008110-ABCD", "Ann's iPhone")},
        {"00008110-ABCD", {}, GoIOS::Reach::notOnUSB("00008110-abcd", "Ann's iPhone")},
        {"NEW", {"new"}, GoIOS::Reach::onUSB("new", "iPhone or iPad")},
        {"NEW", {"OTHER"}, GoIOS::Reach::unknown()},
    };
    for (const auto& c : cases) EXPECT_EQ(GoIOS::reach(c.udid, known, c.attached), c.reach) << c.udid;
    EXPECT_EQ(GoIOS::spelling(std::nullopt, {"A"}), std::nullopt);
    // The first match in list order wins, even when an exact spelling follows: "a" in {B, A, a}
    // gives "A".
    EXPECT_EQ(GoIOS::spelling("a", {"B", "A", "a"}), "A");
}

TEST_F(GoIOSTest, FoundBesideTheExecutableOrInTheOverrideFolder) {
    EXPECT_EQ(GoIOS::expectedURL(), std::string(LUMIVANE_FAKES_DIR) + "/go-ios");
    EXPECT_EQ(GoIOS::find(), std::string(LUMIVANE_FAKES_DIR) + "/go-ios");
    TestSupport::TempDir empty;
    // Covers the fixture's override until the end of the test. The answers change within one
    // process, which shows that the override is looked up on each call and not remembered.
    TestSupport::ScopedEnv none("LUMIVANE_TOOL_OVERRIDES", empty.path());
    // With no go-ios in the override folder, the expected path falls back to the executable's
    // folder. It is a path to name in a message and need not exist, while find() gives a value
    // only for a tool that is there.
    EXPECT_EQ(GoIOS::expectedURL(), ExternalTools::executableDirectory() + "/go-ios");
    EXPECT_EQ(GoIOS::find(), std::nullopt);  // not installed here
}

TEST_F(GoIOSTest, ChildrenGetACleanedEnvironment) {
    // Names are matched by case and by whole prefix: GO_IOS_SECRET goes, while go_ios_lower and
    // GO_IOSX stay. ENABLE_GO_IOS_AGENT goes although it starts differently.
    const auto& environment = GoIOS::environment();
    EXPECT_FALSE(environment.contains("GO_IOS_SECRET"));
    EXPECT_FALSE(environment.contains("ENABLE_GO_IOS_AGENT"));
    EXPECT_EQ(environment.at("go_ios_lower"), "kept");
    EXPECT_EQ(environment.at("GO_IOSX"), "kept");
    EXPECT_TRUE(environment.contains("PATH"));

    answer("go-ios.list", "out", R"({"deviceList":[]})");
    ASSERT_TRUE(TestSupport::runAwaitable(GoIOS::attached(goIOS())));
    // The fake writes down the environment it was started with, so this checks what a child really
    // receives and not just the map that environment() returns.
    const std::string seen = TestSupport::readFile(file("go-ios.env"));
    EXPECT_EQ(seen.find("GO_IOS_SECRET"), std::string::npos);
    EXPECT_EQ(seen.find("ENABLE_GO_IOS_AGENT"), std::string::npos);
    EXPECT_NE(seen.find("go_ios_lower=kept\n"), std::string::npos);
}

// The output decides, not the exit status: a readable deviceList succeeds even with status 1, and
// an empty one is a valid answer. Without a list, the failure text is the complaint found in the
// error output, or the exit status when there is none, as with a lone info line and status 3.
TEST_F(GoIOSTest, AttachedReadsTheListOrSaysWhyNot) {
    using Result = std::expected<std::vector<std::string>, GoIOS::Failure>;
    const std::string error = R"({"level":"ERROR","msg":"failed getting device list","err":"usbmuxd is not running"})";
    struct Case {
        std::string out, err, status;
        Result expected;
    };
    const std::vector<Case> cases{
        {R"({"deviceList":[]})", "", "1", Result{}},
        {R"({"deviceList":["00008110-AB","C2"],"more":{}})", "", "0",
         Result{std::vector<std::string>{"00008110-AB", "C2"}}},
        {"", error + "\n", "1", std::unexpected(GoIOS::Failure{"failed getting device list: usbmuxd is not running"})},
        {"", error + "\nsegmentation violation\n", "2", std::unexpected(GoIOS::Failure{"segmentation violation"})},
        {"",
         R"({"level":"info","msg":"starting"})"
         "\n",
         "3", std::unexpected(GoIOS::Failure{"`go-ios list` ended with status 3"})},
        {R"({"deviceList":"none"})", "", "0", std::unexpected(GoIOS::Failure{"`go-ios list` ended with status 0"})},
        {R"({"devices":[]})", "", "4", std::unexpected(GoIOS::Failure{"`go-ios list` ended with status 4"})},
    };
    // Every case rewrites all three answers, empty ones included, so nothing from the case before
    // shows through.
    for (const auto& c : cases) {
        answer("go-ios.list", "out", c.out);
        answer("go-ios.list", "err", c.err);
        answer("go-ios.list", "status", c.status);
        const auto result = TestSupport::runAwaitable(GoIOS::attached(goIOS()));
        EXPECT_EQ(result, c.expected) << c.out << c.err << " gave " << (result ? "a list" : result.error().text);
    }
    for (const auto& call : calls()) EXPECT_EQ(call, std::vector<std::string>{"list"});

    // A listing that never ends is stopped at the limit and says so.
    answer("go-ios.list", "out", "");
    answer("go-ios.list", "status", "0");
    // The sleep of 300 s is far longer than both the 0.3 s limit and the 5 s bound below, so the
    // call can return in time only by stopping the child.
    answer("go-ios.list", "sleep", "300");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(TestSupport::runAwaitable(GoIOS::attached(goIOS(), 0.3)),
              Result(std::unexpected(GoIOS::Failure{
                  "`go-ios list` did not finish within 0.3 s and was stopped. Unplug and reconnect the device, check "
                  "that usbmuxd runs, then try again."})));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    std::filesystem::remove(file("go-ios.list.sleep"));
    EXPECT_EQ(GoIOS::listingLimit, 10.0);

    // Answer files always carry a suffix, so nothing in the folder is called plain "go-ios" and
    // the launch itself fails. That failure carries the system's error text instead of an exit
    // status.
    const std::string missing = file("go-ios");
    EXPECT_EQ(TestSupport::runAwaitable(GoIOS::attached(missing)),
              Result(std::unexpected(GoIOS::Failure{missing + " could not be started: No such file or directory."})));
}

// Reports a loss only when a listing was read and the device is not in it. Case does not matter
// here either, so "00008110-ab" still counts as 00008110-AB being present.
TEST_F(GoIOSTest, GoneOnlyWhenAListingLacksTheDevice) {
    struct Case {
        std::string out;
        std::optional<std::string> gone;
    };
    const std::vector<Case> cases{
        {R"({"deviceList":["00008110-AB"]})", std::nullopt},
        {R"({"deviceList":["00008110-ab"]})", std::nullopt},
        {R"({"deviceList":["OTHER"]})", "Ann's iPhone is no longer connected by USB"},
        {"not a list", std::nullopt},  // a failed listing proves nothing
    };
    for (const auto& c : cases) {
        answer("go-ios.list", "out", c.out);
        EXPECT_EQ(TestSupport::runAwaitable(GoIOS::gone(goIOS(), "00008110-AB", "Ann's iPhone")), c.gone) << c.out;
    }
}

// A loopback HTTP responder standing in for go-ios' agent: answers every request with one status.
class Agent {
public:
    // The handler captures this, so an Agent must stay at one address while it serves. The tunnel
    // test builds it in place with emplace for that reason.
    explicit Agent(int status) : status_(status), server_([this](int client) { serve(client); }) {}
    int port() const { return server_.port(); }
    std::vector<std::string> requests() const {
        // Returns a copy made under the lock, because requests are added from the server's handler
        // while the test reads them.
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    void serve(int client) {
        std::string request;
        char buffer[1024];
        ssize_t n;
        // Reads until the blank line that ends the HTTP headers, since one read may return only
        // part of them. A closed connection or a read error ends the loop as well, and whatever
        // had arrived is recorded.
        while (request.find("\r\n\r\n") == std::string::npos && (n = ::read(client, buffer, sizeof buffer)) > 0)
            request.append(buffer, static_cast<size_t>(n));
        {
            // The request is recorded before the reply is sent, so a client that has its answer is
            // already in the list. The lock is released before the write, so a slow client does
            // not hold up requests().
            std::lock_guard guard(lock_);
            // Keeps only the request line, such as "GET /tunnel/U HTTP/1.1".
            requests_.push_back(request.substr(0, request.find("\r\n")));
        }
        const std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                                  " X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        [[maybe_unused]] auto written = ::write(client, reply.data(), reply.size());
    }
    int status_;
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    // Declared last so that it is constructed after, and destroyed before, the status, lock and
    // list that its handler uses. Moving it up would let a request reach members that do not exist
    // yet.
    TestSupport::LoopbackServer server_;
};

TEST_F(GoIOSTest, FreePortLeavesTheNextPortFreeToo) {
    const auto port = GoIOS::freePort();
    ASSERT_TRUE(port);
    EXPECT_GT(*port, 0);
    // Strictly below 65535, so that the port plus one is still a valid port number.
    EXPECT_LT(*port, 65535);
    for (const int p : {*port, *port + 1}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(p));
        // A successful bind on the loopback address is the proof that nobody holds the port. Each
        // socket is closed before the next round.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << p;
        ::close(fd);
    }
}

TEST_F(GoIOSTest, StartTunnelRecordsTheAgentWithItsCommandLine) {
    TestSupport::TempDir ledgers;
    CaptureChildren::keepList(ledgers.path());
    // Keeps the fake agent alive for 30 s, long enough to look at its process while it runs.
    answer("go-ios.tunnel", "sleep", "30");
    const auto tunnel = GoIOS::startTunnel(goIOS(), "00008110-AB", 4567);
    ASSERT_TRUE(tunnel);
    ASSERT_TRUE(tunnel->agent->isRunning());
    const auto children = CaptureChildren::all();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].role, "device tunnel");
    EXPECT_EQ(children[0].pid, tunnel->agent->pid());
    const std::string directory = cacheHome + "/io.sarnwick.Lumivane/go-ios";
    EXPECT_EQ(LumivaneCache::directory(), cacheHome + "/io.sarnwick.Lumivane/");
    EXPECT_EQ(ProcessInfo::workingDirectory(tunnel->agent->pid()), directory);
    // A running process has not necessarily written its call yet, so the test waits for the first
    // complete record before comparing it.
    TestSupport::eventually([&] { return !calls().empty(); });
    EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{
                           {"tunnel", "start", "--userspace", "--udid", "00008110-AB", "--tunnel-info-port", "4567"}}));
    // Stopping and then waiting leaves no agent behind that could still write to the answer folder
    // when the next test empties it.
    CaptureChildren::stop(tunnel->agent);
    tunnel->agent->waitUntilExit();

    const auto failed = GoIOS::startTunnel(file("go-ios"), "U", 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Process::LaunchError::Kind::notFound);
}

TEST_F(GoIOSTest, TunnelProblemWaitsForTheAgentOrSaysWhy) {
    TestSupport::TempDir ledgers;
    CaptureChildren::keepList(ledgers.path());
    const std::string failedTunnel = R"({"level":"ERROR","msg":"failed to start tunnel","err":"no device"})";
    const std::string otherError = R"({"level":"ERROR","msg":"waiting for device","err":"timeout"})";
    // Says what listens on the info port: ready answers 200, notFound answers 404, and with none
    // the port comes from freePort and no test server is started on it.
    enum class Server { ready, notFound, none };
    struct Case {
        std::string name;
        Server server;
        std::string err;
        bool agentRuns;
        bool wanted;
        std::string udid;
        std::optional<std::string> problem;
        std::string requestLine;  // what the agent was asked, when it was
    };
    // Only a 200 means ready. "failed to start tunnel" ends the wait while the agent still runs,
    // but another complaint is merely added to the timeout text. An agent that has exited is
    // reported as ended, with its complaint if it left one. In the stopped case the agent is still
    // asked once, although the tunnel is no longer wanted.
    const std::vector<Case> cases{
        {"ready", Server::ready, "", true, true, "00008110-AB", std::nullopt, "GET /tunnel/00008110-AB HTTP/1.1"},
        {"stopped", Server::notFound, "", true, false, "U", "stopped", "GET /tunnel/U HTTP/1.1"},
        {"failed while running", Server::notFound, failedTunnel + "\n", true, true, "U",
         "go-ios: failed to start tunnel: no device", ""},
        {"ended at once", Server::none, failedTunnel + "\n", false, true, "U",
         "go-ios' tunnel ended at once (failed to start tunnel: no device)", ""},
        {"ended quietly", Server::none, "", false, true, "U", "go-ios' tunnel ended at once", ""},
        {"never ready", Server::notFound, otherError + "\n", true, true, "U",
         "go-ios had no tunnel to the device after 15 s (waiting for device: timeout)", ""},
        {"not an address", Server::ready, "", true, true, "bad udid?", "go-ios had no tunnel to the device after 15 s",
         ""},
    };
    for (const auto& c : cases) {
        std::optional<Agent> agent;
        if (c.server != Server::none) agent.emplace(c.server == Server::ready ? 200 : 404);
        const int port = agent ? agent->port() : *GoIOS::freePort();
        // The sleep file of the case before must go, or an agent meant to end at once would keep
        // running.
        std::filesystem::remove(file("go-ios.tunnel.sleep"));
        answer("go-ios.tunnel", "err", c.err);
        if (c.agentRuns) answer("go-ios.tunnel", "sleep", "30");
        const auto tunnel = GoIOS::startTunnel(goIOS(), c.udid, port);
        ASSERT_TRUE(tunnel) << c.name;
        if (!c.err.empty() && c.agentRuns) {
            // Waits until the complaint has been read from the child, so that the first look at
            // the errors already finds it.
            TestSupport::eventually([&] { return !tunnel->errors->text().empty(); });
        }
        // An agent that ends at once has ended before the first look: otherwise a slow reaper
        // still shows it running, with its complaint already written.
        if (!c.agentRuns) tunnel->agent->waitUntilExit();
        // The timeout text speaks of 15 s although these runs pass 1s as the last argument, so the
        // figure in the message does not follow that argument.
        const auto problem = TestSupport::runAwaitable(GoIOS::tunnelProblem(
            tunnel->agent, tunnel->errors, port, c.udid, [&] { return c.wanted; }, 1s));
        EXPECT_EQ(problem, c.problem) << c.name;
        if (!c.requestLine.empty()) {
            ASSERT_FALSE(agent->requests().empty()) << c.name;
            // Repeated polling may add the same line many times, so only the first request is
            // compared.
            EXPECT_EQ(agent->requests().front(), c.requestLine) << c.name;
        }
        // "bad udid?" holds a space and a question mark and does not make a usable address. No
        // request is sent, so even a server that would answer 200 never makes this tunnel ready.
        if (c.name == "not an address") {
            EXPECT_TRUE(agent->requests().empty());
        }
        CaptureChildren::stop(tunnel->agent);
        tunnel->agent->waitUntilExit();
    }
}

}  // namespace

}  // namespace go_ios_test

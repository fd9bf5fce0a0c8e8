// The login service of `lumivane serve`: its texts over an injected manager, and its systemd
// user unit against a fake systemctl in the override folder (and systemd's own reading of it).
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "LumivaneTool/LoginService.hpp"
#include "Support/FakeSystemctl.hpp"
#include "Support/TestSupport.hpp"

namespace login_service_test {

namespace {

namespace fs = std::filesystem;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;
using Outcome = UserUnits::Outcome;
using Words = std::vector<std::string>;

// The tests spell the unit's file name out here and never ask LoginService for it, so a change of
// the name in the tool fails them. It is the label that isKeptAlive() accepts plus ".service".
const std::string unitName = "io.sarnwick.lumivane.serve.service";

/// A manager that answers each verb from a script and records the calls.
struct ScriptedManager {
    // The defaults describe a computer without the service: print ends with 3 and bootout with 5,
    // which install() takes as nothing stopped, while the first start succeeds.
    Outcome print{3, ""};
    Outcome bootout{5, ""};
    // One outcome for each start attempt, in order, and the last one repeats. The list must not be
    // empty.
    std::vector<Outcome> bootstraps{{0, ""}};
    // Shared, because manager() copies the whole struct into its closure: through the pointer the
    // calls recorded there stay visible to the test that holds the original.
    std::shared_ptr<std::vector<Words>> calls = std::make_shared<std::vector<Words>>();

    // The answers are copied when this is called, so a test sets print, bootout and bootstraps
    // first; a later change to them does not reach the returned manager.
    LoginService::Manager manager() const {
        return [self = *this](const Words& arguments) mutable -> Outcome {
            // Recorded before it is answered, so the count for a bootstrap below includes the
            // current call and is at least 1.
            self.calls->push_back(arguments);
            if (arguments[0] == "print") return self.print;
            if (arguments[0] == "bootout") return self.bootout;
            if (arguments[0] == "bootstrap") {
                size_t n = 0;
                for (const auto& call : *self.calls) n += call[0] == "bootstrap";
                // With two outcomes the first call gives min(1, 2) - 1 = 0, the second index 1,
                // and the seventh min(7, 2) - 1 = 1 again.
                return self.bootstraps[std::min(n, self.bootstraps.size()) - 1];
            }
            return {0, ""};
        };
    }
    size_t count(const std::string& verb) const {
        size_t n = 0;
        for (const auto& call : *calls) n += call[0] == verb;
        return n;
    }
};

// Gives each test an empty config folder and a fake systemctl, so the unit files and systemctl
// calls of a real service object can be compared as text. Tests about the service's own decisions
// replace its manager with a ScriptedManager; the others leave the one from make() in place and
// reach the fake through the override folder.
class LoginServiceTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::writeFakeSystemctl(dir, true); }

    // The default path need not exist, since installing only writes it into the unit. std::nullopt
    // stands for a tool that cannot tell its own location.
    LoginService service(std::optional<std::string> executable = "/opt/lumivane/bin/lumivane") const {
        LoginService s = LoginService::make();
        s.executable = std::move(executable);
        return s;
    }

    // Reading also empties the record: two installs in a row each compare equal to a single
    // install's calls.
    std::string calls() { return TestSupport::takeSystemctlCalls(dir); }

    // The same folder that XDG_CONFIG_HOME names below, so unit() and link() point where the
    // service writes.
    std::string config() const { return dir.file("config"); }
    std::string unit() const { return config() + "/systemd/user/" + unitName; }
    // A link in this folder is how systemd knows that default.target wants the unit, which is what
    // starts it at login.
    std::string link() const { return config() + "/systemd/user/default.target.wants/" + unitName; }

    // Empty when systemd-analyze is not installed.
    std::optional<TestSupport::UnitVerdict> verify() { return TestSupport::verifyUserUnit(dir, config(), unit()); }

    // Must stay ahead of the two environment members: their initializers call dir.file(), and
    // members are built in order of declaration and destroyed in reverse.
    TempDir dir;
    ScopedEnv configHome{"XDG_CONFIG_HOME", dir.file("config")};
    ScopedEnv overrides{"LUMIVANE_TOOL_OVERRIDES", dir.file("fake")};
};

TEST_F(LoginServiceTest, StatusLines) {
    const std::string args = "/opt/lumivane/bin/lumivane serve --port 9000";
    const std::string written = LoginService::unitText({"/opt/lumivane/bin/lumivane", "serve", "--port", "9000"});
    // The quote that opens before serve is never closed, so no argument list can be read from this
    // ExecStart line.
    const std::string broken = "[Service]\nExecStart=\"/opt/lumivane/bin/lumivane\" \"serve\n";
    const struct {
        std::optional<std::string> unitFile;
        Outcome print;
        std::string line;
    } cases[] = {
        {written, {3, ""}, "Login service: installed, not started; it starts at your next login (" + args + ")"},
        {written,
         {-1, "cannot start"},
         "Login service: installed, not started; it starts at your next login (" + args + ")"},
        {written, {0, "pid = 4242\n"}, "Login service: running, pid 4242 (" + args + ")"},
        // The pid line may be indented; a line with other text first is not it.
        {written, {0, "state = running\n \t pid = 77 \n"}, "Login service: running, pid 77 (" + args + ")"},
        {written,
         {0, "last pid = 5\n"},
         "Login service: installed, not running at this moment; systemd starts it again (" + args + ")"},
        {written,
         {0, ""},
         "Login service: installed, not running at this moment; systemd starts it again (" + args + ")"},
        {std::nullopt, {3, ""}, "Login service: not installed (`lumivane serve --install` sets it up)."},
        // A unit without a command it can read counts as none.
        {broken, {3, ""}, "Login service: not installed (`lumivane serve --install` sets it up)."},
        {"[Service]\nRestart=always\n",
         {3, ""},
         "Login service: not installed (`lumivane serve --install` sets it up)."},
        {std::nullopt,
         {0, "pid = 1\n"},
         "Login service: running, but its file " + unit() + " is gone. `lumivane serve --uninstall` stops it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Clears the unit of the case before. On the first pass there is none, which remove()
        // reports as false and not as an error.
        fs::remove(unit());
        if (c.unitFile) {
            ASSERT_TRUE(UserUnits::write(unitName, *c.unitFile));
        }
        ScriptedManager script;
        script.print = c.print;
        LoginService s = service();
        s.manager = script.manager();
        EXPECT_EQ(s.statusLine(), c.line);
        // A status asks exactly once and neither stops nor starts anything, whether or not a unit
        // file exists.
        EXPECT_EQ(*script.calls, (std::vector<Words>{{"print", unitName}}));
    }
}

// The outcome of bootout decides about retries. 0 means that an earlier copy was stopped and may
// still be going down, so a failed start is tried up to six more times; 5 means that nothing was
// there, so the first failure is final.
TEST_F(LoginServiceTest, InstallStartsAndRetriesOnlyAfterStoppingAnEarlierCopy) {
    const std::string success = "Lumivane runs as a login service now, and again after every login:\n"
                                "  /opt/lumivane/bin/lumivane serve --network\n"
                                "  file    " +
                                unit() +
                                "\n"
                                "  state   lumivane status\n"
                                "  remove  lumivane serve --uninstall";
    // What follows is the first line of systemctl's output that is not empty, with its indentation
    // kept: "\n\nFailed to connect to bus\nmore\n" gives "Failed to connect to bus". Without
    // output the exit status is named.
    const std::string failed = "wrote " + unit() + ", but systemd did not start it: ";
    const std::string after =
        "\nIt starts when you next log in to this computer. `lumivane serve --uninstall` removes it.";
    // In the second case a success waits behind the failure, so a wrong retry would show both in
    // the text and in the count. In the seven-run case the reason comes from the last attempt, not
    // from the first.
    const struct {
        const char* name;
        int bootout;
        std::vector<Outcome> bootstraps;
        size_t runs;
        std::string text;
    } cases[] = {
        {"fresh", 5, {{0, ""}}, 1, success},
        {"nothing was loaded: no retry",
         5,
         {{1, "\n\nFailed to connect to bus\nmore\n"}, {0, ""}},
         1,
         failed + "Failed to connect to bus" + after},
        {"the old copy goes down slowly", 0, {{1, "busy"}, {1, "busy"}, {0, ""}}, 3, success},
        {"it never comes up: 1 + 6 runs", 0, {{1, "first"}, {4, "  last try\n"}}, 7, failed + "  last try" + after},
        {"no words", 5, {{5, ""}}, 1, failed + "systemctl ended with 5" + after},
        {"systemctl cannot start",
         5,
         {{-1, "No such file or directory"}},
         1,
         failed + "No such file or directory" + after},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedManager script;
        // The word must not turn up in any expected text: what bootout prints is not passed on to
        // the user.
        script.bootout = {c.bootout, "ignored"};
        script.bootstraps = c.bootstraps;
        LoginService s = service();
        s.manager = script.manager();
        // Without this the cases that retry would wait between their attempts.
        s.retryPause = 0;
        const auto installed = s.install({"--network"});
        // Success and failure are compared through one text, since install() returns either the
        // message or an error that carries it.
        EXPECT_EQ(installed ? *installed : installed.error().text, c.text);
        EXPECT_EQ(script.count("bootout"), 1u);
        EXPECT_EQ(script.count("bootstrap"), c.runs);
        // Stopping comes before any start, also on a fresh install where there is nothing to stop.
        EXPECT_EQ(script.calls->front(), (Words{"bootout", unitName}));
        // The unit and its link stay either way: it still starts at the next login.
        EXPECT_TRUE(fs::exists(unit()));
        EXPECT_TRUE(fs::is_symlink(link()));
    }
}

TEST_F(LoginServiceTest, IsKeptAliveOnlyUnderItsOwnLabel) {
    using Env = std::map<std::string, std::string>;
    // The installed unit sets this variable for its process, as UnitsWithSystemctl checks, so a
    // serve started by systemd recognises itself by it.
    EXPECT_TRUE(LoginService::isKeptAlive(Env{{"XPC_SERVICE_NAME", "io.sarnwick.lumivane.serve"}, {"HOME", "/h"}}));
    // The value has to match exactly: another service's label, other letter case and an empty
    // value all count as not kept alive.
    for (const Env& env : {Env{}, Env{{"HOME", "/h"}}, Env{{"XPC_SERVICE_NAME", "io.sarnwick.lumivane.relay"}},
                           Env{{"XPC_SERVICE_NAME", "IO.SARNWICK.LUMIVANE.SERVE"}}, Env{{"XPC_SERVICE_NAME", ""}}})
        EXPECT_FALSE(LoginService::isKeptAlive(env)) << ::testing::PrintToString(env);
}

TEST_F(LoginServiceTest, UnitsWithSystemctl) {
    const LoginService s = service();
    // Each install writes the unit and its link, then asks for the unit's state, stops what may
    // run, reloads and starts.
    const std::string reinstall = "--user show -p ActiveState,MainPID " + unitName + "\n--user stop " + unitName +
                                  "\n--user daemon-reload\n--user restart " + unitName + "\n";
    const auto first = s.install({"--port", "9000"});
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(calls(), reinstall);
    // The link holds the unit's absolute path.
    EXPECT_EQ(fs::read_symlink(link()), unit());
    const std::string text = TestSupport::readFile(unit());
    // Every argument is quoted on its own, and the line feeds at both ends make the test match the
    // whole line, so an extra argument would fail it.
    EXPECT_NE(text.find("\nExecStart=\"/opt/lumivane/bin/lumivane\" \"serve\" \"--port\" \"9000\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nEnvironment=XPC_SERVICE_NAME=io.sarnwick.lumivane.serve\n"), std::string::npos);
    EXPECT_NE(text.find("\nRestart=always\n"), std::string::npos);
    EXPECT_NE(text.find("\nWantedBy=default.target\n"), std::string::npos);

    // Again with another port: the running copy is stopped, one unit holds the second port.
    const auto second = s.install({"--network", "--port", "9100"});
    ASSERT_TRUE(second);
    EXPECT_EQ(calls(), reinstall);
    // Only regular files are collected, which leaves out the folder that holds the link.
    std::vector<std::string> units;
    for (const auto& entry : fs::directory_iterator(config() + "/systemd/user"))
        if (entry.is_regular_file()) units.push_back(entry.path().filename());
    EXPECT_EQ(units, std::vector<std::string>{unitName});
    // Read back from the unit on disk, not remembered from install(); the arguments of the first
    // install are gone.
    EXPECT_EQ(LoginService::installedArguments(),
              (Words{"/opt/lumivane/bin/lumivane", "serve", "--network", "--port", "9100"}));
    EXPECT_EQ(s.statusLine(),
              "Login service: running, pid 4242 (/opt/lumivane/bin/lumivane serve --network --port 9100)");
    EXPECT_EQ(calls(), "--user show -p ActiveState,MainPID " + unitName + "\n");

    EXPECT_EQ(s.uninstall(), "The Lumivane login service is stopped and removed.");
    EXPECT_EQ(calls(), "--user show -p ActiveState,MainPID " + unitName +
                           "\n"
                           "--user stop " +
                           unitName +
                           "\n"
                           "--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(unit()));
    // symlink_status() looks at the link itself. A plain exists() follows it and would be false
    // for a link left dangling after its unit was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
    // Uninstalling twice is not an error; the second call only says that there is nothing to
    // remove.
    EXPECT_EQ(s.uninstall(), "The Lumivane login service is not installed.");
    EXPECT_EQ(s.statusLine(), "Login service: not installed (`lumivane serve --install` sets it up).");
}

TEST_F(LoginServiceTest, AnOddExecutablePathSurvivesSystemdQuoting) {
    fs::create_directories(dir.file("odd dir"));
    // In an ExecStart line a space separates words, % starts a specifier, $ a variable and a quote
    // ends the quoted word, so each must be escaped for the path to arrive unchanged.
    const std::string program = dir.file("odd dir") + "/lu mi%va$ne\"x";
    // It has to exist and be executable, because systemd-analyze also checks the command that a
    // unit names.
    TestSupport::writeFile(program, "#!/bin/sh\nexit 0\n", 0755);
    const auto installed = service(program).install({"--port", "9000"});
    ASSERT_TRUE(installed) << installed.error().text;
    // Reading undoes the escaping, so the path comes back exactly as it was given.
    EXPECT_EQ(LoginService::installedArguments(), (Words{program, "serve", "--port", "9000"}));
    EXPECT_EQ(service(program).statusLine(), "Login service: running, pid 4242 (" + program + " serve --port 9000)");
    const auto checked = verify();
    if (!checked) GTEST_SKIP() << "systemd-analyze is not installed (scripts/setup installs systemd)";
    EXPECT_EQ(checked->status, 0) << checked->output;
    // systemd can complain about a unit and still end with 0, so the output must not mention this
    // one either.
    EXPECT_EQ(checked->output.find(unitName), std::string::npos) << checked->output;
}

TEST_F(LoginServiceTest, StaleUnitsAreNamedAndUninstallClearsThem) {
    const LoginService s = service();
    // The file went while the service runs.
    TestSupport::writeFile(dir.file("active"), "");
    EXPECT_EQ(s.statusLine(),
              "Login service: running, but its file " + unit() + " is gone. `lumivane serve --uninstall` stops it.");
    EXPECT_EQ(s.uninstall(), "The Lumivane login service is stopped and removed.");
    // The fake systemctl keeps this file while the service counts as active; its absence shows
    // that uninstall() stopped the service although there was no unit file to remove.
    EXPECT_FALSE(fs::exists(dir.file("active")));
    EXPECT_EQ(s.statusLine(), "Login service: not installed (`lumivane serve --install` sets it up).");

    // The file stayed, nothing runs.
    ASSERT_TRUE(UserUnits::write(unitName, LoginService::unitText({"/x/lumivane", "serve"})));
    // The command shown is the one in the unit, not the executable of the service object that is
    // asked.
    EXPECT_EQ(s.statusLine(),
              "Login service: installed, not started; it starts at your next login (/x/lumivane serve)");
    EXPECT_EQ(s.uninstall(), "The Lumivane login service is stopped and removed.");
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_EQ(s.statusLine(), "Login service: not installed (`lumivane serve --install` sets it up).");
}

TEST_F(LoginServiceTest, FailuresBeforeTheManager) {
    const auto noExecutable = service(std::nullopt).install({});
    ASSERT_FALSE(noExecutable);
    EXPECT_EQ(noExecutable.error().text, "cannot tell where this tool is, so systemd could not start it");
    // The missing path is noticed before anything is written.
    EXPECT_FALSE(fs::exists(unit()));

    // A config folder that is a file: nothing can be written below it.
    TestSupport::writeFile(config(), "");
    const auto unwritable = service().install({});
    ASSERT_FALSE(unwritable);
    // Only the start is compared, since the reason after it is the system's own text.
    EXPECT_TRUE(unwritable.error().text.starts_with("cannot write " + unit() + ": ")) << unwritable.error().text;
    // Covers both failures so far: neither got as far as calling systemctl.
    EXPECT_EQ(calls(), "");

    // A failed start leaves the unit; the reason is systemctl's first line.
    fs::remove(config());
    // The fake systemctl fails a restart while this file exists and prints its content.
    TestSupport::writeFile(dir.file("restart-fails"), "Job for x failed.\nSee journalctl.\n");
    const auto notStarted = service().install({});
    ASSERT_FALSE(notStarted);
    EXPECT_EQ(notStarted.error().text, "wrote " + unit() +
                                           ", but systemd did not start it: Job for x failed.\n"
                                           "It starts when you next log in to this computer. "
                                           "`lumivane serve --uninstall` removes it.");
    EXPECT_TRUE(fs::exists(unit()));
}

}  // namespace

}  // namespace login_service_test

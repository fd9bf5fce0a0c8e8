// `lumivane relay` as a command: its dispatch, options and usage errors, and the systemd user
// service it installs, with a fake systemctl in the override folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "../../LogBridge/JournalFiles.hpp"
#include "Support/FakeSystemctl.hpp"
#include "Support/TestSupport.hpp"
#include "relay/RelayCommand.hpp"

namespace relay_command_test {

namespace {

namespace fs = std::filesystem;
using TestSupport::TempDir;

const std::string lumivane = TestSupport::binPath("lumivane");
// The help text carries no line end of its own, so the one the command prints after it is added
// here.
const std::string usage = RelayCommand::helpText() + "\n";
// Held without prefix or line end: parseOptions returns exactly this text, while the command
// prints it on stderr after the program's name and a colon, with a line end.
const std::string required = "--token <secret> is required (or pass an explicit --no-auth on a trusted network). "
                             "`lumivane relay` lists its commands.";
// Stops just before the rejected value; a case appends that value in backquotes, so an empty one
// shows as an empty pair.
const std::string noPort = "--port needs a port number from 0 to 65535 (0: any free port), not ";

// Uses lstat, so a symbolic link would be judged itself and not its target. The mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits, which lets the result be
// compared with 0600. A path that cannot be examined gives -1, which equals no mode.
int modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// install, uninstall and status against a fake systemctl that records its calls, answers
// `show` from a flag file and fails `restart` when told to.
class RelayCommandTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::writeFakeSystemctl(dir, false); }

    // Runs the built program as a child process with its configuration folder and its systemctl
    // both taken from the test's temporary folder, so an install writes there. A test may pass
    // another program path to see how install records where it was started from.
    JournalFiles::Result relay(const std::vector<std::string>& arguments, const std::string& program = lumivane) {
        std::vector<std::string> argv{program, "relay"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return JournalFiles::run(argv, {"XDG_CONFIG_HOME=" + config(), "LUMIVANE_TOOL_OVERRIDES=" + dir.file("fake")});
    }

    // The calls since the last look.
    std::string calls() { return TestSupport::takeSystemctlCalls(dir); }

    // Worked out afresh at each call from configName, and unit(), link() and tokenFile() build on
    // it. A test that changes configName must do so before its first relay() call, or the paths it
    // checks are not those the program was given.
    std::string config() const { return dir.file(configName); }
    std::string unit() const { return config() + "/systemd/user/io.sarnwick.lumivane.relay.service"; }
    // A link in default.target.wants is what makes systemd start the unit along with the user's
    // default target.
    std::string link() const {
        return config() + "/systemd/user/default.target.wants/io.sarnwick.lumivane.relay.service";
    }
    std::string tokenFile() const { return config() + "/Lumivane/relay.token"; }

    // Empty when there is no verdict to give, so callers check the status only if a value came
    // back.
    std::optional<TestSupport::UnitVerdict> verify() { return TestSupport::verifyUserUnit(dir, config(), unit()); }

    TempDir dir;
    std::string configName = "config";
};

TEST_F(RelayCommandTest, UsageText) {
    const std::string& text = RelayCommand::helpText();
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_TRUE(text.starts_with("lumivane relay — serve this computer's journal over TCP to Lumivane.\n\nUSAGE:\n"));
    // Each description stands under its command, indented by six spaces.
    for (const char* description :
         {"start serving (foreground), on every interface", "serve WITHOUT authentication",
          "install + start as a systemd user service", "stop + remove the systemd user service",
          "show whether the systemd user service is running"}) {
        const size_t at = text.find(description);
        // Has to end the test here: with npos, the searches backwards from this position would
        // measure some unrelated line.
        ASSERT_NE(at, std::string::npos) << description;
        // Takes what stands between the last line break before the description and the description
        // itself. Six spaces and nothing else means that the description opens its line.
        EXPECT_EQ(text.substr(text.rfind('\n', at) + 1, at - text.rfind('\n', at) - 1), "      ") << description;
        // Steps back over the line break that ends the previous line, finds where that line starts
        // and compares its first 17 characters, the length of the two-space indent, the command's
        // two words and the space after them.
        EXPECT_EQ(text.substr(text.rfind('\n', text.rfind('\n', at) - 1) + 1, 17), "  lumivane relay ") << description;
    }
    EXPECT_TRUE(text.ends_with("\nThe default port is 21570. Connect from Lumivane via \"Connect to Another\n"
                               "Computer…\" or from an AI agent via the connect_remote_mac MCP tool."));
}

// Calls parseOptions within the test process, so the table can check the kind of each refusal as
// well as its text. The first argument is the subcommand, as it would come from the command line.
TEST_F(RelayCommandTest, Options) {
    TempDir dir;
    TestSupport::writeFile(dir.file("token"), "from-file\n", 0600);
    TestSupport::writeFile(dir.file("crlf"), "dos\r\n", 0600);
    // The token inside is valid, so the group's read permission is the one reason left to refuse
    // this file.
    TestSupport::writeFile(dir.file("open"), "t\n", 0640);
    // The line end is not part of a token, so a file holding nothing else counts as having no
    // token.
    TestSupport::writeFile(dir.file("empty"), "\n", 0600);
    using Options = RelayCommand::Options;
    using Kind = RelayCommand::OptionError::Kind;
    // Wraps kind and text as the error side of std::expected, so accepted and refused cases fit in
    // one table and are compared in the same way.
    const auto refused = [](Kind kind, std::string text) {
        return std::unexpected(RelayCommand::OptionError{kind, std::move(text)});
    };
    using V = std::vector<std::string>;
    // Ports are read as decimal with an optional sign and leading zeros: `+80` and `080` both give
    // 80 and `-0` gives 0, while 65535 passes and 65536 does not. The bad ports all come with
    // --no-auth, so that a missing token cannot be the cause. An empty --token is refused even
    // beside --no-auth, whereas a trailing --port leaves the default 21570.
    const struct {
        V arguments;
        std::expected<Options, RelayCommand::OptionError> outcome;
    } cases[] = {
        {{"serve", "--no-auth"}, Options{21570, std::nullopt}},
        {{"serve", "--token", "t", "--port", "+80"}, Options{80, "t"}},
        {{"serve", "--port", "080", "--token", "t"}, Options{80, "t"}},
        {{"serve", "--port", "-0", "--no-auth"}, Options{0, std::nullopt}},
        {{"serve", "--port", "65535", "--no-auth"}, Options{65535, std::nullopt}},
        {{"serve", "--no-auth", "--port"}, Options{21570, std::nullopt}},
        // Both: the token wins.
        {{"serve", "--no-auth", "--token", "t"}, Options{21570, "t"}},
        {{"serve", "--token-file", dir.file("token")}, Options{21570, "from-file"}},
        {{"serve", "--token-file", dir.file("crlf")}, Options{21570, "dos"}},
        {{"serve", "--port", "65536", "--no-auth"}, refused(Kind::port, noPort + "`65536`")},
        {{"serve", "--port", "", "--no-auth"}, refused(Kind::port, noPort + "``")},
        {{"serve", "--port", "-1", "--no-auth"}, refused(Kind::port, noPort + "`-1`")},
        {{"serve", "--port", "1e3", "--no-auth"}, refused(Kind::port, noPort + "`1e3`")},
        {{"serve", "--port", "abc", "--no-auth"}, refused(Kind::port, noPort + "`abc`")},
        {{"serve", "--token", "", "--no-auth"}, refused(Kind::token, "--token must not be empty")},
        {{"serve"}, refused(Kind::authentication, required)},
        // A flag without a value is no flag; standing last, the value it lacks is named.
        {{"serve", "--token"},
         refused(Kind::authentication, "--token needs the secret after it (or pass an explicit --no-auth on a "
                                       "trusted network). `lumivane relay` lists its commands.")},
        {{"serve", "--token-file"},
         refused(Kind::authentication, "--token-file needs the path of a file after it (or pass an explicit "
                                       "--no-auth on a trusted network). `lumivane relay` lists its commands.")},
        {{"serve", "--port", "9", "--token"},
         refused(Kind::authentication, "--token needs the secret after it (or pass an explicit --no-auth on a "
                                       "trusted network). `lumivane relay` lists its commands.")},
        {{"serve", "--token", "t", "--token-file", dir.file("token")},
         refused(Kind::token, "pass either --token or --token-file, not both")},
        {{"serve", "--token-file", dir.file("open")},
         refused(Kind::tokenFile, "the token file " + dir.file("open") +
                                      " must belong to you and be closed to group and others (chmod 600 it)")},
        {{"serve", "--token-file", dir.file("empty")},
         refused(Kind::tokenFile, "the token file " + dir.file("empty") + " holds no token")},
        {{"serve", "--token-file", dir.file("missing")},
         refused(Kind::tokenFile, "cannot read the token file " + dir.file("missing") + ": No such file or directory")},
        {{"serve", "--token-file", dir.path()},
         refused(Kind::tokenFile, "the token file " + dir.path() + " is not a regular file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(RelayCommand::parseOptions(c.arguments), c.outcome);
    }
}

// Checks exit status, stdout and stderr of the whole command. An accepted `serve` would stay in
// the foreground and keep the test waiting, so the `serve` cases here are ones that get refused.
// The `install` case fails on its options, before a service is set up.
TEST_F(RelayCommandTest, Subcommands) {
    TempDir dir;
    // Spelled out here, so it has to change along with the version the program reports. The
    // `version` case with an override of 9.9 still expects this text.
    const std::string version = "lumivane-relay 1.2.0\n";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{}, 0, usage, ""},
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"help"}, 0, usage, ""},
        {{"SERVE"}, 1, "", "lumivane: unknown relay command `SERVE`. `lumivane relay` lists its commands.\n"},
        {{"bogus", "--no-auth"},
         1,
         "",
         "lumivane: unknown relay command `bogus`. `lumivane relay` lists its commands.\n"},
        {{"--version"}, 0, version, ""},
        {{"version", "--version-override", "9.9"}, 0, version, ""},
        {{"serve"}, 1, "", "lumivane: " + required + "\n"},
        {{"serve", "--token"},
         1,
         "",
         "lumivane: --token needs the secret after it (or pass an explicit --no-auth on a trusted network). "
         "`lumivane relay` lists its commands.\n"},
        {{"install", "--port", "9000"}, 1, "", "lumivane: " + required + "\n"},
        {{"serve", "--no-auth", "--port", "70000"}, 1, "", "lumivane: " + noPort + "`70000`\n"},
        {{"serve", "--no-auth", "--port", "abc"}, 1, "", "lumivane: " + noPort + "`abc`\n"},
        {{"serve", "--no-auth", "--version-override", "2.0-beta"},
         1,
         "",
         "lumivane: --version-override needs a version of digits and dots, not `2.0-beta`\n"},
        {{"serve", "--no-auth", "--version-override", ""},
         1,
         "",
         "lumivane: --version-override needs a version of digits and dots, not ``\n"},
        {{"serve", "--no-auth", "--version-override", "v2"},
         1,
         "",
         "lumivane: --version-override needs a version of digits and dots, not `v2`\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        std::vector<std::string> argv{lumivane, "relay"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = JournalFiles::run(argv, {"XDG_CONFIG_HOME=" + dir.file("config")});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(RelayCommandTest, InstallWithATokenKeepsItOutOfTheUnit) {
    // An unusual string, so that finding it in the unit or the output can only mean that the token
    // leaked there.
    const std::string token = "Tok3n-Zz9";
    EXPECT_EQ(relay({"status"}).out, "not installed\n");
    // Files of an earlier install that others could read.
    fs::create_directories(config() + "/systemd/user");
    fs::create_directories(config() + "/Lumivane");
    // Starts at 0644 while 0600 is expected below: install must tighten the mode of a file that
    // already exists, since a mode given at creation would not change it.
    TestSupport::writeFile(unit(), "old", 0644);
    TestSupport::writeFile(tokenFile(), "old", 0644);
    // Empties the record, so the comparison after the install sees the calls of that install
    // alone.
    calls();

    const auto installed = relay({"install", "--token", token, "--port", "9000"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.out,
              "lumivane relay installed as a systemd user service (runs while you're logged in), port 9000.\n"
              "  unit file: " +
                  unit() +
                  "\n"
                  "  token file: " +
                  tokenFile() +
                  "  (contains the token; permissions 0600)\n"
                  "Remove with: lumivane relay uninstall\n");
    // The reload comes first so that systemd knows the new unit text, and restart, unlike start,
    // also replaces a service that is already running with the old one.
    EXPECT_EQ(calls(), "--user daemon-reload\n--user restart io.sarnwick.lumivane.relay.service\n");

    // The unit is expected to name the program by its absolute path with symbolic links resolved.
    const std::string program = fs::canonical(lumivane).string();
    EXPECT_EQ(modeOf(unit()), 0600);
    EXPECT_EQ(TestSupport::readFile(unit()),
              "# Written by `lumivane relay install`; `lumivane relay uninstall` removes it.\n"
              "[Unit]\n"
              "Description=Lumivane relay: serves this computer's log to Lumivane on other computers\n"
              "\n"
              "[Service]\n"
              "ExecStart=\"" +
                  program + "\" \"relay\" \"serve\" \"--port\" \"9000\" \"--token-file\" \"" + tokenFile() +
                  "\"\n"
                  "Restart=always\n"
                  "\n"
                  "[Install]\n"
                  "WantedBy=default.target\n");
    EXPECT_EQ(modeOf(tokenFile()), 0600);
    // The file ends in a line break, which is stripped again when --token-file reads it.
    EXPECT_EQ(TestSupport::readFile(tokenFile()), token + "\n");
    EXPECT_EQ(fs::read_symlink(link()).string(), unit());
    // The token is in its own file only: not in the unit, the output or systemctl's arguments.
    EXPECT_EQ(TestSupport::readFile(unit()).find(token), std::string::npos);
    EXPECT_EQ(installed.out.find(token), std::string::npos);
    if (const auto checked = verify()) {
        EXPECT_EQ(checked->status, 0) << checked->output;
    }

    EXPECT_EQ(relay({"status"}).out, "installed but not running — unit file at " + unit() + "\n");
    // From here on the fake systemctl answers `show` as for a running service; without this file
    // the same unit was reported as not running.
    TestSupport::writeFile(dir.file("active"), "");
    EXPECT_EQ(relay({"status"}).out,
              "running — systemd user service io.sarnwick.lumivane.relay, unit file at " + unit() + "\n");
    // One `show` for each of the two status commands since the last look.
    EXPECT_EQ(calls(), "--user show -p ActiveState,MainPID io.sarnwick.lumivane.relay.service\n"
                       "--user show -p ActiveState,MainPID io.sarnwick.lumivane.relay.service\n");

    const auto removed = relay({"uninstall"});
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.out, "lumivane relay systemd user service removed.\n");
    // The stop has to come while the manager still knows the unit; the reload then lets it forget
    // the removed file.
    EXPECT_EQ(calls(), "--user stop io.sarnwick.lumivane.relay.service\n--user daemon-reload\n");
    // symlink_status does not follow links. A plain exists() on the link would report false as
    // soon as the unit was gone, and so miss a dangling link left behind.
    for (const auto& path : {unit(), link(), tokenFile()}) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    // The flag file is still there, so the manager reports a running service whose unit file has
    // been removed.
    EXPECT_EQ(relay({"status"}).out, "running, but no unit file at " + unit() + " (started another way?)\n");
    fs::remove(dir.file("active"));
    // Nothing is installed any more, and a second uninstall still answers as the first did.
    EXPECT_EQ(relay({"uninstall"}).out, "lumivane relay systemd user service removed.\n");
}

TEST_F(RelayCommandTest, InstallWithoutAuthentication) {
    fs::create_directories(config() + "/Lumivane");
    // Stands for the token of an earlier install, which a switch to --no-auth has to remove.
    TestSupport::writeFile(tokenFile(), "old\n", 0600);
    const auto installed = relay({"install", "--no-auth", "--port", "9000"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(installed.out.starts_with(
        "lumivane relay installed as a systemd user service (runs while you're logged in), port 9000, NO AUTH.\n"
        "  unit file: " +
        unit() + "\nRemove with: lumivane relay uninstall\n"))
        << installed.out;
    // The line break in the searched text shows that --no-auth ends the command line, with no
    // --token-file after it.
    EXPECT_NE(TestSupport::readFile(unit()).find("\"--port\" \"9000\" \"--no-auth\"\n"), std::string::npos);
    // No token is served, so none is kept.
    EXPECT_FALSE(fs::exists(tokenFile()));
}

TEST_F(RelayCommandTest, ProgramPathsThatSystemdWouldExpand) {
    // Folder names with a space, a specifier and a variable: quoted and escaped in ExecStart
    // (systemd expands variables in the arguments, not in the program's path).
    const std::string folder = dir.file("odd place %h $HOME");
    fs::create_directories(folder);
    // A real copy, so that the odd folder is truly part of the running program's path.
    fs::copy_file(lumivane, folder + "/lumivane");
    // The folder name holds one backslash, written as two in C++. It must be set before relay(),
    // which passes config() on to the program.
    configName = "config \\ %i $USER";
    const auto installed = relay({"install", "--token", "t", "--port", "9001"}, folder + "/lumivane");
    ASSERT_EQ(installed.status, 0) << installed.err;
    // In the program's path `%h` becomes `%%h` and `$HOME` stays. In the token file argument the
    // backslash is doubled, `%i` becomes `%%i` and `$USER` becomes `$$USER`. The names given to
    // dir.file() here only build the expected text; no such folders exist.
    EXPECT_NE(
        TestSupport::readFile(unit()).find("ExecStart=\"" + dir.file("odd place %%h $HOME") +
                                           "/lumivane\" \"relay\" \"serve\" \"--port\" \"9001\" \"--token-file\" \"" +
                                           dir.file("config \\\\ %%i $$USER") + "/Lumivane/relay.token\"\n"),
        std::string::npos)
        << TestSupport::readFile(unit());
    if (const auto checked = verify()) {
        EXPECT_EQ(checked->status, 0) << checked->output;
    }
}

// A manager that refuses says why, in its own words (its first line), and the unit stays.
TEST_F(RelayCommandTest, FailedStartLeavesTheUnitAndSaysWhy) {
    // The second case opens with an empty line, so the reason is the first line that has text.
    // With no output at all, the exit status takes its place.
    const struct {
        std::string said;
        std::string reason;
    } cases[] = {
        {"Failed to connect to bus: No medium found\n", "Failed to connect to bus: No medium found"},
        {"\nJob for io.sarnwick.lumivane.relay.service failed.\nSee journalctl.\n",
         "Job for io.sarnwick.lumivane.relay.service failed."},
        {"", "systemctl ended with 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // The file both makes the fake's restart fail and holds the words it fails with. Each
        // round overwrites it and installs over the unit left by the round before.
        TestSupport::writeFile(dir.file("restart-fails"), c.said);
        const auto installed = relay({"install", "--token", "t"});
        EXPECT_EQ(installed.status, 1);
        EXPECT_EQ(installed.out, "");
        EXPECT_EQ(installed.err,
                  "lumivane: systemctl --user restart failed (" + c.reason + ") — unit file left at " + unit() + "\n");
        // No --port was given, so the unit that stays behind carries the default.
        EXPECT_NE(TestSupport::readFile(unit()).find("\"--port\" \"21570\""), std::string::npos);
    }

    // A unit folder that cannot be made.
    fs::remove_all(config());
    // No folder can be made beneath a regular file, whatever the user's permissions. The message
    // expected below is about writing the unit, so install gives up before it gets to the restart,
    // which the fake would still fail.
    TestSupport::writeFile(config(), "a file where the folder belongs");
    const auto blocked = relay({"install", "--no-auth"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_TRUE(blocked.err.starts_with("lumivane: could not write " + unit() + ": ")) << blocked.err;
}

// The real systemctl where no user manager runs (no bus, an empty runtime folder): the cause
// it gives reaches the user.
TEST_F(RelayCommandTest, WithoutAUserManagerTheManagersCauseIsShown) {
    if (::access("/usr/bin/systemctl", X_OK) != 0) GTEST_SKIP() << "no systemctl on this machine";
    fs::create_directories(dir.file("runtime"));
    // The XDG base directory rules ask for a runtime folder that its owner alone can enter.
    fs::permissions(dir.file("runtime"), fs::perms::owner_all, fs::perm_options::replace);
    // Does not go through relay(), which would put the fake systemctl in place. The override names
    // a folder this test does not create, and the bus address a socket that does not exist, which
    // keeps the install away from the user manager of whoever runs the tests.
    const auto installed = JournalFiles::run({lumivane, "relay", "install", "--no-auth"},
                                             {"XDG_CONFIG_HOME=" + config(), "XDG_RUNTIME_DIR=" + dir.file("runtime"),
                                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.file("runtime/no-bus"),
                                              "LUMIVANE_TOOL_OVERRIDES=" + dir.file("empty")});
    EXPECT_EQ(installed.status, 1);
    const std::string start = "lumivane: systemctl --user restart failed (";
    ASSERT_TRUE(installed.err.starts_with(start)) << installed.err;
    // Cuts out what stands between the opening bracket and the note on the unit file. If that note
    // were absent, substr would take the rest of the text, and the last check would report it.
    const std::string reason = installed.err.substr(start.size(),
                                                    installed.err.find(") — unit file left at ") - start.size());
    // This wording is the fallback for a systemctl that printed nothing, so seeing it here would
    // mean that the real cause was lost.
    EXPECT_FALSE(reason.starts_with("systemctl ended with")) << "no cause from systemctl: " << installed.err;
    // Asks for one word, since the exact sentence belongs to systemctl and may differ between its
    // versions.
    EXPECT_NE(reason.find("bus"), std::string::npos) << installed.err;
    EXPECT_TRUE(installed.err.ends_with(") — unit file left at " + unit() + "\n")) << installed.err;
}

}  // namespace

}  // namespace relay_command_test

// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "LumivaneTool/CommandLine.hpp"
#include "Support/FakeSystemctl.hpp"
#include "relay/RelayCommand.hpp"
#include "Support/TestSupport.hpp"

extern char** environ;

namespace command_line_test {

namespace {

using TestSupport::TempDir;

struct Outcome {
    int status = -1;  // exit status, or -signal when killed
    std::string out;
    std::string err;
};

enum class Input { file, pipe, terminal };

/// A started program whose standard input the test controls.
class Program {
public:
    Program(const std::string& path, const std::vector<std::string>& args, Input input,
            const std::vector<std::string>& extraEnvironment = {})
        : dir_(std::make_unique<TempDir>()) {
        std::vector<std::string> argvText{path};
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The extra settings replace inherited ones of the same name.
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('=') + 1);
            const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                              [&](const std::string& extra) { return extra.starts_with(name); });
            if (!replaced) envText.push_back(entry);
        }
        envText.insert(envText.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int stdinFd = -1;
        if (input == Input::pipe) {
            int fds[2];
            EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            stdinFd = fds[0];
            writer_ = fds[1];
        } else if (input == Input::terminal) {
            terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE(terminal_, 0);
            ::grantpt(terminal_);
            ::unlockpt(terminal_);
            stdinFd = ::open(::ptsname(terminal_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        } else {
            TestSupport::writeFile(dir_->file("in"), "");
            stdinFd = ::open(dir_->file("in").c_str(), O_RDONLY | O_CLOEXEC);
        }
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
        posix_spawn_file_actions_addopen(&actions, 1, dir_->file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, dir_->file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(stdinFd);
    }

    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (writer_ >= 0) ::close(writer_);
        if (terminal_ >= 0) ::close(terminal_);
    }

    void send(std::string_view bytes) {
        ASSERT_EQ(::write(writer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    /// Types `bytes` on the terminal that is standard input (Input::terminal).
    void type(std::string_view bytes) {
        ASSERT_EQ(::write(terminal_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void closeInput() {
        ::close(writer_);
        writer_ = -1;
    }
    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }

    /// Waits until standard output holds `count` lines (or the program ends).
    std::string waitForLines(size_t count) {
        std::string out;
        TestSupport::eventually([&] {
            out = TestSupport::readFile(dir_->file("out"));
            if (static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) >= count) return true;
            siginfo_t info{};
            return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
        });
        return out;
    }

    Outcome finish() {
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        pid_ = -1;
        Outcome o;
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        o.out = TestSupport::readFile(dir_->file("out"));
        o.err = TestSupport::readFile(dir_->file("err"));
        return o;
    }

private:
    std::unique_ptr<TempDir> dir_;
    pid_t pid_ = -1;
    int writer_ = -1;
    int terminal_ = -1;
};

const std::string lumivane = TestSupport::binPath("lumivane");

Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const std::string& path = lumivane) {
    Program program(path, args, Input::file, env);
    return program.finish();
}

TEST(CommandLineTest, ArgumentsAndCommandWord) {
    using V = std::vector<std::string>;
    const struct {
        V argv;
        V arguments;
    } cases[] = {
        {{"/usr/bin/lumivane", "mcp", "x"}, {"mcp", "x"}},
        {{"lumivane-relay"}, {"relay"}},
        {{"/opt/bin/lumivane-relay", "serve", "--port", "9000"}, {"relay", "serve", "--port", "9000"}},
        {{"/opt/bin/lumivane-relay", "relay", "status"}, {"relay", "status"}},
        {{"/opt/bin/lumivane-relay2", "status"}, {"status"}},
        {{"/opt/lumivane-relay/lumivane"}, {}},
        {{"lumivane-mcp"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv;
        for (const auto& a : c.argv) argv.push_back(a.c_str());
        EXPECT_EQ(CommandLine::arguments(int(argv.size()), argv.data()), c.arguments) << c.argv[0];
    }
    EXPECT_EQ(CommandLine::commandWord({}, true), "mcp");
    EXPECT_EQ(CommandLine::commandWord({}, false), "help");
    EXPECT_EQ(CommandLine::commandWord({"key", "mcp"}, true), "key");
}

// A value after the flag is overwritten in place, byte for byte, wherever the flag stands;
// the program path, the flag itself and the other words stay.
TEST(CommandLineTest, HidingArgumentValuesOverwritesThemInPlace) {
    using V = std::vector<std::string>;
    const struct {
        V argv;
        V shown;
        int hidden;
    } cases[] = {
        {{"lumivane", "relay", "serve", "--token", "s3cret"}, {"lumivane", "relay", "serve", "--token", "xxxxxx"}, 1},
        {{"lumivane", "relay", "serve", "--token", "a", "--port", "1", "--token", "bc"},
         {"lumivane", "relay", "serve", "--token", "x", "--port", "1", "--token", "xx"},
         2},
        {{"lumivane", "relay", "serve", "--token"}, {"lumivane", "relay", "serve", "--token"}, 0},
        {{"lumivane", "relay", "serve", "--token-file", "/k", "--token=s"},
         {"lumivane", "relay", "serve", "--token-file", "/k", "--token=s"},
         0},
        {{"--token", "program", "--token", ""}, {"--token", "program", "--token", ""}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        V words = c.argv;
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        EXPECT_EQ(CommandLine::hideArgumentValues(int(words.size()), argv.data(), "--token"), c.hidden);
        V shown;
        for (size_t i = 0; i < words.size(); ++i) shown.emplace_back(argv[i]);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(CommandLineTest, SmallCommandsAndUsageErrors) {
    const std::string help = CommandLine::helpText(std::filesystem::canonical(lumivane).string());
    ASSERT_TRUE(help.ends_with("\n  " + std::filesystem::canonical(lumivane).string() + "\n"));
    const std::string version = std::string("lumivane ") + LUMIVANE_VERSION + "\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"help"}, 0, help, ""},
        {{"--help", "more"}, 0, help, ""},
        {{"-h"}, 0, help, ""},
        {{"--version"}, 0, version, ""},
        {{"version", "extra", "words"}, 0, version, ""},
        {{"MCP"}, 1, "", "lumivane: unknown command `MCP`. `lumivane help` lists the commands.\n"},
        {{"--port"}, 1, "", "lumivane: unknown command `--port`. `lumivane help` lists the commands.\n"},
        {{"serve", "--bogus"},
         1,
         "",
         "lumivane: serve does not know `--bogus`. `lumivane serve --help` lists its options.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
    // Started under the relay's name the program runs the relay command: alone, its usage.
    const Outcome relay = run({}, {}, TestSupport::binPath("lumivane-relay"));
    EXPECT_EQ(relay.status, 0);
    EXPECT_TRUE(relay.out.starts_with("lumivane relay — ")) << relay.out;
    EXPECT_EQ(run({"relay", "--version"}, {}, TestSupport::binPath("lumivane-relay")).out, "lumivane-relay 1.2.0\n");
    EXPECT_NE(help.find("\n  lumivane relay ...      serve "), std::string::npos);
    EXPECT_NE(help.find("\n  lumivane serve ...      keep an instance running without an agent, for the\n"
                        "                          Lumivane app to watch this computer;\n"
                        "                          `lumivane serve --help` lists its options\n"),
              std::string::npos);
    EXPECT_NE(help.find("\n  lumivane status         list the Lumivane instances running on this computer\n"),
              std::string::npos);
    EXPECT_EQ(help.find("Mac"), std::string::npos);
    // Its first lines name what it captures here.
    EXPECT_TRUE(help.starts_with(std::string("lumivane ") + LUMIVANE_VERSION +
                                 " — capture and search logs, for AI agents: this computer's\n"
                                 "journal, DLT daemons over TCP, Android logcat through the local adb server,\n"
                                 "other computers' journals through their `lumivane relay`, and log files\n"
                                 "(.dlt, .logcat, saved journal folders).\n\nUSAGE:\n"))
        << help;
}

// Every help fits a terminal of 80 columns, the journal bridge's too (the last line of the main
// help is the program's path, as long as the place it stands in).
TEST(CommandLineTest, EveryHelpFitsEightyColumns) {
    const std::string path = std::filesystem::canonical(lumivane).string();
    const std::string bridge = TestSupport::binPath("lumivane-log");
    const std::pair<std::string, std::vector<std::string>> helps[] = {
        {lumivane, {"help"}},
        {lumivane, {"mcp", "--help"}},
        {lumivane, {"status", "--help"}},
        {lumivane, {"key", "--help"}},
        {lumivane, {"serve", "--help"}},
        {lumivane, {"relay"}},
        {lumivane, {"relay", "--help"}},
        {bridge, {"--help"}},
    };
    for (const auto& [program, args] : helps) {
        SCOPED_TRACE(program + " " + ::testing::PrintToString(args));
        const Outcome o = run(args, {}, program);
        EXPECT_EQ(o.status, 0);
        ASSERT_FALSE(o.out.empty());
        size_t start = 0;
        while (start < o.out.size()) {
            const size_t end = o.out.find('\n', start);
            const std::string line = o.out.substr(start, end - start);
            start = end + 1;
            if (line == "  " + path) continue;
            const auto columns = std::ranges::count_if(line, [](char c) { return (c & 0xC0) != 0x80; });
            EXPECT_LE(columns, 80) << line;
        }
    }
}

// Asking a command for help shows its usage and does nothing else; a word a command does not
// know is named, and the command does not run either.
TEST(CommandLineTest, HelpNeverActs) {
    TempDir dir;
    TestSupport::writeFakeSystemctl(dir, false);
    const std::string keyFile = dir.file("keys/instance.key");
    const std::vector<std::string> env{"LUMIVANE_INSTANCE_KEY_FILE=" + keyFile, "XDG_CONFIG_HOME=" + dir.file("config"),
                                       "XDG_DATA_HOME=" + dir.file("data"), "XDG_RUNTIME_DIR=" + dir.file("runtime"),
                                       "LUMIVANE_TOOL_OVERRIDES=" + dir.file("fake")};
    const std::string relayUsage = RelayCommand::helpText() + "\n";
    const auto unknown = [](const std::string& command, const std::string& word) {
        return "lumivane: " + command + " does not know `" + word + "`. `lumivane " + command +
               " --help` shows its usage.\n";
    };
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // a prefix of standard output
        std::string err;
    } cases[] = {
        {{"key", "--help"}, 0, *CommandLine::commandUsage("key"), ""},
        {{"key", "-h"}, 0, *CommandLine::commandUsage("key"), ""},
        {{"key", "extra"}, 1, "", unknown("key", "extra")},
        {{"status", "--help"}, 0, *CommandLine::commandUsage("status"), ""},
        {{"status", "--bogus"}, 1, "", unknown("status", "--bogus")},
        {{"status", "--bogus", "-h"}, 0, *CommandLine::commandUsage("status"), ""},
        {{"mcp", "--help"}, 0, *CommandLine::commandUsage("mcp"), ""},
        {{"mcp", "help"}, 0, *CommandLine::commandUsage("mcp"), ""},
        {{"mcp", "--stdio"}, 1, "", unknown("mcp", "--stdio")},
        {{"serve", "--network", "--help"}, 0, "lumivane serve — keep an instance running", ""},
        {{"serve", "-h"}, 0, "lumivane serve — keep an instance running", ""},
        {{"relay", "serve", "--no-auth", "--port", "0", "--help"}, 0, relayUsage, ""},
        {{"relay", "install", "--token", "t", "-h"}, 0, relayUsage, ""},
        {{"relay", "uninstall", "--help"}, 0, relayUsage, ""},
        {{"relay", "status", "help"}, 0, relayUsage, ""},
        {{"relay", "serve", "--no-auth", "--prot", "9000"},
         1,
         "",
         "lumivane: relay serve does not know `--prot`. `lumivane relay` lists its commands.\n"},
        {{"relay", "uninstall", "--all"},
         1,
         "",
         "lumivane: relay uninstall does not know `--all`. `lumivane relay` lists its commands.\n"},
        {{"relay", "--help"}, 0, relayUsage, ""},
        {{"--help", "key"}, 0, "lumivane " LUMIVANE_VERSION " — capture and search", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = run(c.args, env);
        EXPECT_EQ(o.status, c.status);
        EXPECT_TRUE(o.out.starts_with(c.out)) << o.out;
        EXPECT_EQ(o.err, c.err);
        // Nothing was done: no key made, no instance recorded, no service installed or removed.
        EXPECT_FALSE(std::filesystem::exists(keyFile));
        EXPECT_FALSE(std::filesystem::exists(dir.file("runtime")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("config/systemd")));
        EXPECT_EQ(TestSupport::takeSystemctlCalls(dir), "");
    }
}

TEST(CommandLineTest, StatusWithoutAKeyTellsNoneRuns) {
    // No key file means no instance here; nothing is searched, but where it looked and whether
    // avahi-daemon answers (here: no system bus) are said all the same. systemctl is a fake that
    // knows no unit.
    TempDir dir;
    TestSupport::writeFakeSystemctl(dir, false);
    std::filesystem::create_directory(dir.file("runtime"));
    std::filesystem::permissions(dir.file("runtime"), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const Outcome o = run(
        {"status"}, {"LUMIVANE_INSTANCE_KEY_FILE=" + dir.file("none.key"), "XDG_CONFIG_HOME=" + dir.file("config"),
                     "LUMIVANE_TOOL_OVERRIDES=" + dir.file("fake"), "XDG_RUNTIME_DIR=" + dir.file("runtime"),
                     "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir.file("no-bus")});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.out.starts_with("No Lumivane instance is running on this computer.\n"
                                  "Looked for this computer's instances in " +
                                  dir.file("runtime") +
                                  "/lumivane/instances.\n"
                                  "Instances announced through avahi-daemon (another user's, or on the network) are\n"
                                  "not listed: the search through avahi-daemon failed (Avahi error "))
        << o.out;
    EXPECT_TRUE(o.out.ends_with("\nLogin service: not installed (`lumivane serve --install` sets it up).\n")) << o.out;
    // Avahi's line takes three lines of 80 columns.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 6);
    EXPECT_EQ(o.err, "");
    // A key file that holds no key is an error, not "none running".
    TestSupport::writeFile(dir.file("bad.key"), "not a key\n", 0600);
    const Outcome bad = run({"status"}, {"LUMIVANE_INSTANCE_KEY_FILE=" + dir.file("bad.key")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "lumivane: cannot read this computer's key: not a Lumivane key\n");
}

TEST(CommandLineTest, NoCommandChoosesByStandardInput) {
    Program onTerminal(lumivane, {}, Input::terminal);
    const Outcome help = onTerminal.finish();
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("lumivane " LUMIVANE_VERSION " — capture and search")) << help.out;

    for (const std::string& path : {lumivane, TestSupport::binPath("lumivane-mcp")}) {
        Program onPipe(path, {}, Input::pipe);
        onPipe.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                    "\n");
        onPipe.closeInput();
        const Outcome mcp = onPipe.finish();
        EXPECT_EQ(mcp.status, 0) << path;
        EXPECT_EQ(mcp.out, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                           "\n")
            << path;
        EXPECT_EQ(mcp.err, "");
    }

    // A person who starts the server on a terminal is told what it waits for and how to end
    // it; Ctrl-D at the start of a line is the end of input.
    Program typed(lumivane, {"mcp"}, Input::terminal);
    typed.type(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"
               "\n\x04");
    const Outcome ended = typed.finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, R"({"jsonrpc":"2.0","id":7,"result":{}})"
                         "\n");
    EXPECT_EQ(ended.err, std::string(CommandLine::waitingOnTerminal) + "\n");
}

TEST(CommandLineTest, KeyCommand) {
    TempDir dir;
    const std::string path = dir.path() + "/keys/instance.key";
    const std::string env = "LUMIVANE_INSTANCE_KEY_FILE=" + path;
    const Outcome first = run({"key"}, {env});
    EXPECT_EQ(first.status, 0);
    ASSERT_EQ(first.out.size(), 69u) << first.out;
    EXPECT_TRUE(first.out.starts_with("lvk1"));
    EXPECT_EQ(first.out.find_first_not_of("0123456789abcdef", 4), 68u);
    EXPECT_EQ(TestSupport::readFile(path), first.out);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(run({"key"}, {env}).out, first.out);

    // Without the override the key lives under the data directory.
    const Outcome byDefault = run({"key"}, {"XDG_DATA_HOME=" + dir.path() + "/data", "LUMIVANE_INSTANCE_KEY_FILE="});
    EXPECT_EQ(byDefault.status, 0);
    EXPECT_EQ(TestSupport::readFile(dir.path() + "/data/Lumivane/instance.key"), byDefault.out);

    TestSupport::writeFile(dir.file("damaged.key"), "not a key\n", 0600);
    TestSupport::writeFile(dir.file("plain"), "x");
    const struct {
        std::string keyFile;
        std::string errStart;
    } failures[] = {
        {dir.file("damaged.key"), "lumivane: cannot read or create this computer's key: not a Lumivane key\n"},
        {"/proc/self/instance.key",
         "lumivane: cannot read or create this computer's key: cannot create /proc/self/instance.key: "},
        {dir.file("plain") + "/instance.key", "lumivane: cannot read or create this computer's key: "},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.keyFile);
        const Outcome o = run({"key"}, {"LUMIVANE_INSTANCE_KEY_FILE=" + f.keyFile});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(o.err.starts_with(f.errStart)) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
    }
}

// A key file that is no private file of this user's is refused at once by key, serve, status and mcp,
// saying why and what to do: a FIFO nobody writes hangs none of them, /dev/zero is not read
// without end, and mcp answers initialize all the same, without an instance endpoint.
TEST(CommandLineTest, AnUnusableKeyFileIsToldAndMcpAnswersAllTheSame) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.key");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string open = dir.file("open.key");
    TestSupport::writeFile(open, "lvk1" + std::string(64, 'a') + "\n", 0600);
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    const struct {
        std::string keyFile;
        std::string why;
    } cases[] = {
        {fifo, fifo + " is a FIFO (named pipe), not a file: a key is read only from a regular file. "
                      "Remove it, so that a new key is made, or name the key file in LUMIVANE_INSTANCE_KEY_FILE."},
        {"/dev/zero", "/dev/zero is a character device, not a file: a key is read only from a regular "
                      "file. Name the key file in LUMIVANE_INSTANCE_KEY_FILE, or leave that empty."},
        {open, open + " is open to other users (mode 0644), as a key file must not be. Run `chmod 600 " + open +
                   "` if nobody else can have read it; else remove it, so that a new key is made."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyFile);
        const std::vector<std::string> env{"LUMIVANE_INSTANCE_KEY_FILE=" + c.keyFile, "TMPDIR=" + dir.path(),
                                           "XDG_CACHE_HOME=" + dir.file("cache"),
                                           "XDG_RUNTIME_DIR=" + dir.file("runtime")};
        const Outcome key = run({"key"}, env);
        EXPECT_EQ(key.status, 1);
        EXPECT_EQ(key.out, "");
        EXPECT_EQ(key.err, "lumivane: cannot read or create this computer's key: " + c.why + "\n");

        const Outcome serve = run({"serve"}, env);
        EXPECT_EQ(serve.status, 1);
        EXPECT_EQ(serve.out, "");
        EXPECT_EQ(serve.err, key.err);

        const Outcome status = run({"status"}, env);
        EXPECT_EQ(status.status, 1);
        EXPECT_EQ(status.err, "lumivane: cannot read this computer's key: " + c.why + "\n");

        Program mcp(lumivane, {"mcp"}, Input::pipe, env);
        mcp.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                 R"("clientInfo":{"name":"t","version":"1"},"capabilities":{}}})"
                 "\n");
        mcp.closeInput();
        const Outcome served = mcp.finish();
        EXPECT_EQ(served.status, 0);
        EXPECT_TRUE(served.out.starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18",)"))
            << served.out;
        EXPECT_EQ(served.err, "lumivane: the Lumivane app cannot watch this server, which has no instance endpoint: " +
                                  c.why + "\n");
    }
    // Nothing was made in the key's place.
    struct stat after {};
    ASSERT_EQ(::lstat(fifo.c_str(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    ASSERT_EQ(::stat(open.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
}

TEST(CommandLineTest, McpModeEndsWithInputOrSignal) {
    // The end of input ends the process with 0, after the replies.
    Program program(lumivane, {"mcp"}, Input::pipe);
    program.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"t"}}})"
                 "\n"
                 R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                 "\n");
    program.closeInput();
    const Outcome done = program.finish();
    EXPECT_EQ(done.status, 0);
    const std::string golden = TestSupport::readFile(TestSupport::fixturePath("mcp/tools-list-reply.json"));
    EXPECT_TRUE(done.out.ends_with("\n" + golden)) << done.out.substr(0, 200);
    EXPECT_EQ(std::count(done.out.begin(), done.out.end(), '\n'), 2);

    const struct {
        int signal;
        int status;
    } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        Program running(lumivane, {"mcp"}, Input::pipe);
        running.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                     "\n");
        // A reply means start-up, the signal handling included, is done.
        ASSERT_EQ(running.waitForLines(1), R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                           "\n");
        // Standard input is read on its own named thread (the kernel keeps 15 bytes of the name).
        int stdioThreads = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(running.pid()) + "/task"))
            stdioThreads += TestSupport::readFile(task.path().string() + "/comm") == "lumivane-mcp.st\n";
        EXPECT_EQ(stdioThreads, 1);
        running.signal(c.signal);
        const Outcome o = running.finish();
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err, "");
    }
}

// A signal that ends the tool while a large file loads takes the load's scratch files with the
// store: no file of the session stays behind. What a kill -9 leaves, the next session's sweep
// removes, scratch files and all.
TEST(CommandLineTest, ASignalDuringALoadLeavesNoFileOfTheSession) {
    TempDir shared, input;
    std::string dump;
    for (int i = 0; i < 400'000; ++i)
        dump += fmt::format("01-15 10:{:02}:{:02}.{:03}  1234  5678 I Filler: row {} with words to fill the line\n",
                            i / 60000 % 60, i / 1000 % 60, i % 1000, i);
    TestSupport::writeFile(input.file("large.logcat"), dump);
    // The tool ends on a signal with _exit while the load's threads run, on purpose: under
    // ThreadSanitizer that is no leak to report.
    const char* const sanitizer = std::getenv("TSAN_OPTIONS");
    const std::vector<std::string> environment = {"TMPDIR=" + shared.path(),
                                                  "TSAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                                                      (sanitizer ? ":" : "") + "report_thread_leaks=0"};
    const std::string folder = shared.path() + "/lumivane-" + std::to_string(::getuid());
    const auto sessionFiles = [&] {
        std::vector<std::string> names;
        std::error_code absent;
        for (const auto& entry : std::filesystem::directory_iterator(folder, absent))
            if (entry.path().filename().string().starts_with("lumivane-mcp-"))
                names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    };
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}, {SIGKILL, -SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        Program running(lumivane, {"mcp"}, Input::pipe, environment);
        running.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"load_file","arguments":)"
                     R"({"path":")" +
                     input.file("large.logcat") + "\"}}}\n");
        // Under way: the entries of the file's first quarter are made beside the store.
        ASSERT_TRUE(TestSupport::eventually([&] {
            return std::ranges::any_of(sessionFiles(),
                                       [](const std::string& name) { return name.ends_with(".sqlite-fulltext3"); });
        })) << testing::PrintToString(sessionFiles());
        running.signal(c.signal);
        const auto ended = running.finish();
        EXPECT_EQ(ended.status, c.status) << ended.err;
        if (c.signal != SIGKILL) {
            EXPECT_EQ(sessionFiles(), std::vector<std::string>{});
            continue;
        }
        const auto left = sessionFiles();
        EXPECT_TRUE(std::ranges::any_of(left, [](const std::string& name) { return name.ends_with("-fulltext3"); }))
            << testing::PrintToString(left);
        Program next(lumivane, {"mcp"}, Input::pipe, environment);
        next.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                  "\n");
        ASSERT_EQ(next.waitForLines(1), R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                        "\n");
        const std::string own = "lumivane-mcp-" + std::to_string(next.pid()) + "-";
        for (const auto& name : sessionFiles()) EXPECT_TRUE(name.starts_with(own)) << name;
        next.closeInput();
        EXPECT_EQ(next.finish().status, 0);
    }
}

// Two sessions in PID namespaces of their own share one temporary folder, and both are process
// 1 there: each keeps a store of its own, and the second one's sweep of gone sessions leaves the
// first one's store, and its rows, alone.
TEST(CommandLineTest, SessionsInOtherPidNamespacesKeepStoresOfTheirOwn) {
    const std::vector<std::string> isolated = {"--pid", "--fork", "--mount-proc"};
    {
        std::vector<std::string> probe = isolated;
        probe.push_back("/bin/true");
        if (run(probe, {}, "/usr/bin/unshare").status != 0)
            GTEST_SKIP() << "no PID namespace can be made here (needs root or user namespaces)";
    }
    TempDir shared;
    const std::vector<std::string> environment = {"TMPDIR=" + shared.path()};
    std::vector<std::string> args = isolated;
    args.insert(args.end(), {lumivane, "mcp"});
    const auto call = [](int id, const std::string& tool, const std::string& arguments) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
               tool + R"(","arguments":)" + arguments + "}}\n";
    };
    const std::string folder = shared.path() + "/lumivane-" + std::to_string(::getuid());
    const auto stores = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".sqlite") names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    };

    Program first("/usr/bin/unshare", args, Input::pipe, environment);
    first.send(call(1, "load_file", R"({"path":")" + TestSupport::fixturePath("logcat/threadtime.logcat") + R"("})"));
    ASSERT_NE(first.waitForLines(1).find("27 message(s)"), std::string::npos) << first.waitForLines(1);
    ASSERT_EQ(stores().size(), 1u);
    const std::string firstStore = stores().front();
    EXPECT_TRUE(firstStore.starts_with("lumivane-mcp-1-")) << firstStore;

    Program second("/usr/bin/unshare", args, Input::pipe, environment);
    second.send(call(1, "capture_status", "{}"));
    ASSERT_NE(second.waitForLines(1).find("retainedRows"), std::string::npos) << second.waitForLines(1);
    const auto both = stores();
    ASSERT_EQ(both.size(), 2u) << "the second session's store took the first one's place";
    EXPECT_TRUE(std::ranges::find(both, firstStore) != both.end()) << both.front();
    EXPECT_NE(second.waitForLines(1).find(R"(\"retainedRows\":0)"), std::string::npos) << second.waitForLines(1);

    // The first session's rows are where it left them.
    first.send(call(2, "capture_status", "{}"));
    const std::string firstAfter = first.waitForLines(2);
    EXPECT_NE(firstAfter.find(R"(\"retainedRows\":27)"), std::string::npos) << firstAfter;
    first.closeInput();
    second.closeInput();
    EXPECT_EQ(first.finish().status, 0);
    EXPECT_EQ(second.finish().status, 0);
}

// Sessions that start together in one temporary folder each sweep it for the stores of gone
// sessions while the others are making theirs: no sweep may take a lock that is being made for
// the lock of a gone session, and every session keeps its store and the lock it holds beside it.
TEST(CommandLineTest, SessionsStartedTogetherKeepTheirStoresAndLocks) {
    TempDir shared, runtime;
    const std::vector<std::string> environment = {"TMPDIR=" + shared.path(), "XDG_RUNTIME_DIR=" + runtime.path()};
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const std::string folder = shared.path() + "/lumivane-" + std::to_string(::getuid());
    // The files of the tool's stores in the folder, by kind: ".sqlite" and ".lock".
    const auto files = [&](const std::string& extension) {
        std::vector<std::string> stems;
        if (!std::filesystem::exists(folder)) return stems;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("lumivane-mcp-") && entry.path().extension() == extension)
                stems.push_back(entry.path().stem().string());
        std::ranges::sort(stems);
        return stems;
    };
    const auto held = [&](const std::string& stem) {
        const int fd = ::open((folder + "/" + stem + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool taken = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        ::close(fd);
        return taken;
    };
    // Twelve sessions a round met the old race in about one run of three, twenty-four in every
    // run. A sanitizer's sessions are heavy, so its builds start twelve.
    const int sessions = TestSupport::sanitizer.empty() ? 24 : 12;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Program>> started;
        for (int i = 0; i < sessions; ++i)
            started.push_back(
                std::make_unique<Program>(lumivane, std::vector<std::string>{"mcp"}, Input::pipe, environment));
        // An answer about the store means the session has swept the folder and made its own.
        for (auto& session : started)
            session->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"capture_status",)"
                          R"("arguments":{}}})"
                          "\n");
        for (auto& session : started) ASSERT_NE(session->waitForLines(1).find("retainedRows"), std::string::npos);
        const auto stores = files(".sqlite");
        const auto locks = files(".lock");
        EXPECT_EQ(stores.size(), size_t(sessions)) << "a session's store was removed by another one's sweep";
        EXPECT_EQ(locks, stores) << "a store is without its lock";
        for (const auto& stem : locks) EXPECT_TRUE(held(stem)) << stem << ".lock is held by nobody";
        for (auto& session : started) session->closeInput();
        for (auto& session : started) EXPECT_EQ(session->finish().status, 0);
        // Each session removes its own on the way out.
        EXPECT_TRUE(files(".sqlite").empty() && files(".lock").empty());
        if (::testing::Test::HasFailure()) break;
    }
}

// An age-based cleaner of the temporary folder removes a session's lock file first: it is
// written once, at the start. The sessions that start after it must still leave the store of
// the one that lives alone, in whatever PID and mount namespace it runs, and the session makes
// its lock again once it answers.
TEST(CommandLineTest, ALiveSessionKeepsItsStoreWhenItsLockIsRemoved) {
    const bool isolates = run({"--pid", "--fork", "--mount-proc", "/bin/true"}, {}, "/usr/bin/unshare").status == 0;
    const auto call = [](int id, const std::string& tool, const std::string& arguments) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
               tool + R"(","arguments":)" + arguments + "}}\n";
    };
    for (const bool isolated : {false, true}) {
        SCOPED_TRACE(isolated ? "in a PID and mount namespace of its own" : "beside the others");
        if (isolated && !isolates) continue;
        TempDir shared, runtime;
        std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        const std::vector<std::string> environment = {"TMPDIR=" + shared.path(), "XDG_RUNTIME_DIR=" + runtime.path()};
        const std::string folder = shared.path() + "/lumivane-" + std::to_string(::getuid()) + "/";
        std::vector<std::string> args = {"mcp"};
        if (isolated) args = {"--pid", "--fork", "--mount-proc", lumivane, "mcp"};
        Program first(isolated ? "/usr/bin/unshare" : lumivane, args, Input::pipe, environment);
        first.send(
            call(1, "load_file", R"({"path":")" + TestSupport::fixturePath("logcat/threadtime.logcat") + R"("})"));
        ASSERT_NE(first.waitForLines(1).find("27 message(s)"), std::string::npos) << first.waitForLines(1);
        std::string stem;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".lock") stem = entry.path().stem().string();
        ASSERT_FALSE(stem.empty());
        const std::string lock = folder + stem + ".lock";
        ASSERT_TRUE(std::filesystem::remove(lock));

        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("session " + std::to_string(i + 2));
            Program next(lumivane, {"mcp"}, Input::pipe, environment);
            // An answer about the store means it has swept the folder.
            next.send(call(1, "capture_status", "{}"));
            ASSERT_NE(next.waitForLines(1).find("retainedRows"), std::string::npos) << next.waitForLines(1);
            EXPECT_TRUE(std::filesystem::exists(folder + stem + ".sqlite")) << "its sweep removed the live store";
            next.closeInput();
            EXPECT_EQ(next.finish().status, 0);
        }
        first.send(call(2, "capture_status", "{}"));
        const std::string replies = first.waitForLines(2);
        const std::string answer = replies.substr(replies.find('\n') + 1);
        EXPECT_NE(answer.find(R"(\"retainedRows\":27)"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("deleted"), std::string::npos) << answer;
        // Made again, and held.
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << "the session did not make its lock again";
        if (fd >= 0) {
            EXPECT_NE(::flock(fd, LOCK_SH | LOCK_NB), 0) << "nobody holds the lock made again";
            ::close(fd);
        }
        first.closeInput();
        EXPECT_EQ(first.finish().status, 0);
        EXPECT_FALSE(std::filesystem::exists(folder + stem + ".sqlite"));
        EXPECT_FALSE(std::filesystem::exists(lock));
    }
}

TEST(CommandLineTest, McpModeOutlivesAHostThatClosedItsOutput) {
    // `true` closes the pipe at once: every reply then meets a reader that has gone.
    const std::string script =
        "set -o pipefail; { printf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}'; "
        "sleep 0.2; printf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}'; } | '" +
        lumivane + "' mcp | true; exit ${PIPESTATUS[1]}";
    const std::vector<std::string> args{"-c", script};
    Program program("/bin/bash", args, Input::file);
    EXPECT_EQ(program.finish().status, 0);
}

}  // namespace

}  // namespace command_line_test

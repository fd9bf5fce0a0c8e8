// `lumivane serve` as a command: its options and usage errors, its help, and --install and
// --uninstall through the program with a fake systemctl in the override folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "../LogBridge/JournalFiles.hpp"
#include "LumivaneTool/ServeCommand.hpp"
#include "Support/FakeSystemctl.hpp"
#include "Support/TestSupport.hpp"

namespace serve_command_test {

namespace {

namespace fs = std::filesystem;
using Options = ServeCommand::Options;
using Action = ServeCommand::Options::Action;
using V = std::vector<std::string>;

// Shared by the parser's test and the program's, where the same words appear behind "lumivane: ".
const std::string badPort = "--port needs a port number from 1 to 65535";
const std::string exclusive = "--install and --uninstall exclude each other";

// The word is quoted exactly as typed, so an empty argument shows as a pair of backticks with
// nothing between them.
std::string unknown(const std::string& word) {
    return "serve does not know `" + word + "`. `lumivane serve --help` lists its options.";
}

// Arguments are read from left to right and the first problem ends the reading, which is why
// --bogus before --help is an error and after it is not.
TEST(ServeCommandTest, Arguments) {
    // Options are written as action, network and port. Port 0 means that none was given, which
    // cannot be confused with user input because `--port 0` is refused. A repeated --port replaces
    // the earlier value, so 65535 followed by 1 gives 1, while a second action is refused even
    // when it repeats the first.
    const struct {
        V arguments;
        std::expected<Options, std::string> outcome;
    } cases[] = {
        {{}, Options{}},
        {{"--network"}, Options{Action::run, true, 0}},
        {{"--port", "9000"}, Options{Action::run, false, 9000}},
        {{"--port", "+80"}, Options{Action::run, false, 80}},
        {{"--port", "00080"}, Options{Action::run, false, 80}},
        {{"--port", "65535", "--port", "1"}, Options{Action::run, false, 1}},
        {{"--network", "--port", "9000", "--install"}, Options{Action::install, true, 9000}},
        {{"--uninstall", "--network"}, Options{Action::uninstall, true, 0}},
        {{"--port", "0"}, std::unexpected(badPort)},
        {{"--port", "65536"}, std::unexpected(badPort)},
        {{"--port", "http"}, std::unexpected(badPort)},
        {{"--port", ""}, std::unexpected(badPort)},
        {{"--port", "-80"}, std::unexpected(badPort)},
        {{"--port", "++80"}, std::unexpected(badPort)},
        {{"--port", " 80"}, std::unexpected(badPort)},
        {{"--port"}, std::unexpected(badPort)},
        // The next argument is always the value, even when it looks like an option.
        {{"--port", "--network"}, std::unexpected(badPort)},
        {{"--install", "--uninstall"}, std::unexpected(exclusive)},
        {{"--uninstall", "--install"}, std::unexpected(exclusive)},
        {{"--install", "--install"}, std::unexpected(exclusive)},
        {{"--netwrok"}, std::unexpected(unknown("--netwrok"))},
        {{"--Network"}, std::unexpected(unknown("--Network"))},
        {{""}, std::unexpected(unknown(""))},
        // Help at once: what follows is not read; what comes before it is.
        {{"--help", "--bogus"}, Options{Action::help, false, 0}},
        {{"--network", "-h"}, Options{Action::help, true, 0}},
        {{"help", "--install", "--uninstall"}, Options{Action::help, false, 0}},
        {{"--bogus", "--help"}, std::unexpected(unknown("--bogus"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto parsed = ServeCommand::parse(c.arguments);
        if (c.outcome) {
            // An assertion and not an expectation, because the next line dereferences the result,
            // which is undefined when it holds an error.
            ASSERT_TRUE(parsed) << parsed.error().text;
            EXPECT_EQ(*parsed, *c.outcome);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().text, c.outcome.error());
        }
    }
    // These become the arguments after serve in the login service's unit. They are rebuilt from
    // the options in a fixed order, network first, without the action itself and without a port of
    // 0.
    EXPECT_EQ(ServeCommand::installArguments(Options{Action::install, true, 9000}), (V{"--network", "--port", "9000"}));
    EXPECT_EQ(ServeCommand::installArguments(Options{Action::install, false, 9000}), (V{"--port", "9000"}));
    EXPECT_EQ(ServeCommand::installArguments(Options{Action::install, true, 0}), (V{"--network"}));
    EXPECT_EQ(ServeCommand::installArguments(Options{}), V{});
}

TEST(ServeCommandTest, Texts) {
    const std::string& help = ServeCommand::helpText();
    EXPECT_TRUE(help.starts_with("lumivane serve — keep an instance running on this computer, so that the Lumivane\n"
                                 "app can watch its log.\n\nUSAGE:\n"));
    // The program adds the final line feed when it prints the help.
    EXPECT_FALSE(help.ends_with("\n"));
    // Each usage line's description stands under it, indented by six spaces.
    for (const char* description : {"run until stopped (Ctrl-C)", "run now and after every login, as a login service",
                                    "stop and remove the login service"}) {
        const size_t at = help.find(description);
        ASSERT_NE(at, std::string::npos) << description;
        // Takes what stands between the last line feed before the description and the description
        // itself. With the line feed at 100 and the text at 107 that is substr(101, 6), the six
        // spaces.
        EXPECT_EQ(help.substr(help.rfind('\n', at) + 1, at - help.rfind('\n', at) - 1), "      ") << description;
    }
    EXPECT_EQ(help.find("Mac"), std::string::npos);
    // StatusCommandTest depends on this form: it waits for the closing sentence to know that serve
    // listens, and takes the first 17 characters, the length of "Lumivane 0000ABCD", as the
    // instance's name.
    EXPECT_EQ(ServeCommand::listeningLine("Lumivane 0000ABCD", false, 9000),
              "Lumivane 0000ABCD serves this computer's log to the Lumivane app on this computer, on port 9000. "
              "Stop it with Ctrl-C.");
    EXPECT_EQ(ServeCommand::listeningLine("Lumivane 0000ABCD", true, 1),
              "Lumivane 0000ABCD serves this computer's log to the Lumivane app on this computer and on the local "
              "network, on port 1. Stop it with Ctrl-C.");
}

// Runs the built program once for each case, all on one config folder, so the order counts: the
// first --uninstall must find nothing, and the last one removes what --install wrote.
TEST(ServeCommandTest, TheProgram) {
    TestSupport::TempDir dir;
    TestSupport::writeFakeSystemctl(dir, false);
    // Handed to the started program and not set in this process, so the test's own environment
    // stays as it is.
    const V environment{"XDG_CONFIG_HOME=" + dir.file("config"), "LUMIVANE_TOOL_OVERRIDES=" + dir.file("fake")};
    const std::string lumivane = TestSupport::binPath("lumivane");
    // The installed command names the program by its resolved path, so symbolic links in the build
    // folder's path are resolved here too before the texts are compared.
    const std::string program = fs::canonical(lumivane).string();
    const std::string unit = dir.file("config") + "/systemd/user/io.sarnwick.lumivane.serve.service";
    // Output and errors are compared separately: a usage error leaves standard output empty and
    // ends with 1, and a success writes nothing to standard error. Uninstalling what is not
    // installed still ends with 0.
    const struct {
        V arguments;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, ServeCommand::helpText() + "\n", ""},
        {{"--port", "0"}, 1, "", "lumivane: " + badPort + "\n"},
        {{"--install", "--uninstall"}, 1, "", "lumivane: " + exclusive + "\n"},
        {{"--uninstall"}, 0, "The Lumivane login service is not installed.\n", ""},
        {{"--network", "--port", "9000", "--install"},
         0,
         "Lumivane runs as a login service now, and again after every login:\n  " + program +
             " serve --network --port 9000\n  file    " + unit +
             "\n  state   lumivane status\n  remove  lumivane serve --uninstall\n",
         ""},
        {{"--uninstall", "--network"}, 0, "The Lumivane login service is stopped and removed.\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        V argv{lumivane, "serve"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = JournalFiles::run(argv, environment);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    // Holds only because the last case uninstalls; a case added after it that installs would have
    // to clean up as well.
    EXPECT_FALSE(fs::exists(unit));
}

}  // namespace

}  // namespace serve_command_test

/*
 * Turns the words after `relay` into one action and then ends the process. command() checks the
 * words against the options of the subcommand, and parseOptions() builds the port and token that
 * serve and install share. Serve hands them to a RelayServer in this process; install stores the
 * token in a private file and writes a unit that runs `relay serve` on that file, so an installed
 * relay comes back through the same parsing. Install, uninstall and status return an Outcome,
 * which finish() turns into output and an exit status.
 */
#include "relay/RelayCommand.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/AtomicFile.hpp"
#include "LumivaneTool/CommandLine.hpp"
#include "Platform/Directories.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/Signals.hpp"
#include "Platform/UniqueFd.hpp"
#include "Platform/UserUnits.hpp"
#include "relay/RelayServer.hpp"

namespace RelayCommand {
namespace {

// Compared after each chunk is appended: a file of exactly 65536 bytes passes, line break
// included, and the text in memory never grows beyond 65536 + 4096 bytes.
constexpr size_t tokenFileLimit = 65536;

void print(std::string_view text) { CommandLine::printLine(text); }

// A status other than 0 only selects the error path: the process then exits with 1, the status
// fail() uses.
[[noreturn]] void finish(const Outcome& outcome) {
    if (outcome.status == 0) {
        print(outcome.text);
        std::exit(0);
    }
    fail(outcome.text);
}

// A command, and under it what it does: both fit a terminal of 80 columns.
std::string usageLine(std::string_view command, std::string_view description) {
    std::string line = "  " + std::string(command);
    if (!description.empty()) line += "\n      " + std::string(description);
    return line;
}

// A decimal number from 0 to 65535, with an optional "+" ("-" only before zero).
std::optional<uint16_t> parsePort(std::string_view text) {
    return IntegerText::parse<uint16_t>(text, {IntegerText::Signs::plusOrMinus});
}

// Only the characters are checked, not their arrangement. The version is put unescaped between
// quotes in the relay's JSON answer, so a quote or backslash let through here would break that
// line.
bool isVersionText(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::optional<std::string> value(std::string_view flag, const std::vector<std::string>& arguments) {
    const auto it = std::find(arguments.begin(), arguments.end(), flag);
    // A flag standing last gives nothing, just as an absent one does; parseOptions() looks at the
    // last argument again to tell the two apart for the token flags.
    if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
    return *(it + 1);
}

bool hasFlag(std::string_view flag, const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

void fail(std::string_view message) {
    // Whatever is still buffered for standard output goes out first, so that it stays ahead of the
    // error line when both streams end in one place.
    std::fflush(stdout);
    CommandLine::fail(message);
}

const std::string& helpText() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::string text = [] {
        const std::string port = std::to_string(defaultPort);
        const std::vector<std::string> lines{
            "lumivane relay — serve this computer's journal over TCP to Lumivane.",
            "",
            "USAGE:",
            usageLine("lumivane relay serve --token <secret> [--port <port>]",
                      "start serving (foreground), on every interface"),
            usageLine("lumivane relay serve --token-file <path> [--port <port>]",
                      "the same, the token read from a file only you can read"),
            usageLine("lumivane relay serve --no-auth [--port <port>]",
                      "serve WITHOUT authentication (trusted networks only)"),
            usageLine("lumivane relay install --token <secret> [--port <port>]",
                      "install + start as a systemd user service (runs at login)"),
            usageLine("lumivane relay install --no-auth [--port <port>]", ""),
            usageLine("lumivane relay uninstall", "stop + remove the systemd user service"),
            usageLine("lumivane relay status", "show whether the systemd user service is running"),
            usageLine("lumivane relay --version", ""),
            "",
            "The default port is " + port + ". Connect from Lumivane via \"Connect to Another",
            "Computer…\" or from an AI agent via the connect_remote_mac MCP tool.",
        };
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) joined += (i == 0 ? "" : "\n") + lines[i];
        return joined;
    }();
    return text;
}

// The path is opened once and the checks run on that descriptor, so the type, owner and mode
// belong to the very file that is read, even if the path is replaced meanwhile.
std::expected<std::string, OptionError> readTokenFile(const std::string& path) {
    const auto refused = [&](std::string why) {
        return std::unexpected(OptionError{OptionError::Kind::tokenFile, std::move(why)});
    };
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat() could
    // turn it away.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return refused("cannot read the token file " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refused("the token file " + path + " is not a regular file");
    // The mask 077 covers all bits of group and others: 0600 and 0400 pass, while 0640 leaves 040
    // and is refused.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return refused("the token file " + path +
                       " must belong to you and be closed to group and others (chmod 600 it)");
    std::string token;
    char chunk[4096];
    for (;;) {
        const ssize_t n = retryInterrupted([&] { return ::read(fd.get(), chunk, sizeof chunk); });
        if (n < 0) return refused("cannot read the token file " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        token.append(chunk, static_cast<size_t>(n));
        if (token.size() > tokenFileLimit) return refused("the token file " + path + " is too large");
    }
    // At most one line break goes, the line feed first so that a carriage return before it comes
    // last: `abc\r\n` gives `abc`, but `abc\n\n` keeps one line feed. Spaces stay part of the
    // token.
    if (token.ends_with('\n')) token.pop_back();
    if (token.ends_with('\r')) token.pop_back();
    // A file with nothing but a line break ends here too, which keeps the rule that a token in
    // Options is never empty.
    if (token.empty()) return refused("the token file " + path + " holds no token");
    return token;
}

// The port is read before the token and the first problem is returned, so a bad port hides a
// missing token. Unknown words are not noticed here; command() refuses them beforehand.
std::expected<Options, OptionError> parseOptions(const std::vector<std::string>& arguments) {
    using Kind = OptionError::Kind;
    Options options;
    if (const auto port = value("--port", arguments)) {
        const auto parsed = parsePort(*port);
        if (!parsed)
            return std::unexpected(OptionError{
                Kind::port, "--port needs a port number from 0 to 65535 (0: any free port), not `" + *port + "`"});
        options.port = *parsed;
    }
    const auto token = value("--token", arguments);
    const auto tokenFile = value("--token-file", arguments);
    if (token && tokenFile)
        return std::unexpected(OptionError{Kind::token, "pass either --token or --token-file, not both"});
    // A token wins over --no-auth: that flag is looked up only when neither token option has a
    // value, so giving both leaves authentication on.
    if (token) {
        // The server compares a handshake without a token as empty text, so an empty secret would
        // match a client that sent none.
        if (token->empty()) return std::unexpected(OptionError{Kind::token, "--token must not be empty"});
        options.token = *token;
    } else if (tokenFile) {
        auto read = readTokenFile(*tokenFile);
        if (!read) return std::unexpected(read.error());
        options.token = std::move(*read);
    } else if (!hasFlag("--no-auth", arguments)) {
        // A flag standing last has no value: said as such, not as a flag never given.
        const auto last = [&](std::string_view flag) { return !arguments.empty() && arguments.back() == flag; };
        const std::string missing = last("--token")        ? "--token needs the secret after it"
                                    : last("--token-file") ? "--token-file needs the path of a file after it"
                                                           : "--token <secret> is required";
        return std::unexpected(
            OptionError{Kind::authentication,
                        missing + " (or pass an explicit --no-auth on a trusted network). " + std::string(helpHint)});
    }
    return options;
}

std::string tokenFilePath() { return Directories::configHome() + "/Lumivane/relay.token"; }

std::string unitPath() { return UserUnits::unitPath(unitName); }

std::string unitText(const std::string& executable, uint16_t port, const std::optional<std::string>& tokenFile) {
    // These words are what parseOptions() reads when the service starts. Exactly one of
    // --token-file and --no-auth is added, because serve refuses to run with neither.
    std::vector<std::string> command{executable, "relay", "serve", "--port", std::to_string(port)};
    if (tokenFile) {
        command.push_back("--token-file");
        command.push_back(*tokenFile);
    } else {
        command.push_back("--no-auth");
    }
    // Restart=always brings the relay back even after an exit with status 0, though not after
    // `systemctl stop`. WantedBy=default.target takes effect once the unit is enabled.
    return "# Written by `lumivane relay install`; `lumivane relay uninstall` removes it.\n"
           "[Unit]\n"
           "Description=Lumivane relay: serves this computer's log to Lumivane on other computers\n"
           "\n"
           "[Service]\n"
           "ExecStart=" +
           UserUnits::commandLine(command) +
           "\n"
           "Restart=always\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

// The order matters: the token file comes before the unit that names it, and the reload before the
// restart, so that the manager starts the relay from the new text. A failure returns at once and
// leaves in place what earlier steps wrote.
Outcome install(const Options& options) {
    const std::string executable = CommandLine::executablePath();
    if (executable.empty()) return {1, "cannot tell where this executable is"};
    // The token goes into a file of its own that only the user can read: a unit's command
    // line is visible to every user of the machine (/proc/<pid>/cmdline, systemctl show).
    const std::string tokenPath = tokenFilePath();
    // With --no-auth the token file of an earlier install is deleted instead, as the new unit no
    // longer names it.
    if (options.token) {
        if (auto folder = Directories::ensurePrivateDirectory(tokenPath.substr(0, tokenPath.rfind('/'))); !folder)
            return {1, "could not write " + tokenPath + ": " + folder.error().text};
        // Mode 0600 is what readTokenFile() demands when the service starts, and the line feed
        // added here is the one it strips.
        if (auto written = AtomicFile::write(tokenPath, *options.token + "\n", 0600); !written)
            return {1, "could not write " + tokenPath + ": " + written.error().text};
    } else {
        ::unlink(tokenPath.c_str());
    }
    const std::string path = unitPath();
    if (auto written = UserUnits::write(
            unitName, unitText(executable, options.port, options.token ? std::optional(tokenPath) : std::nullopt));
        !written)
        return {1, "could not write " + path + ": " + written.error().text};
    // Enabling covers later logins; the restart below covers now. Restart also starts a stopped
    // service, and makes a running one take up a new port or token.
    if (auto enabled = UserUnits::enable(unitName); !enabled)
        return {1, "could not write " + UserUnits::wantsLink(unitName) + ": " + enabled.error().text};
    (void)UserUnits::daemonReload();
    // The manager's own words say why it refused (no user manager, no bus...).
    if (const auto restarted = UserUnits::systemctlWithOutput({"restart", std::string(unitName)});
        restarted.status != 0)
        return {1, "systemctl --user restart failed (" + restarted.reason() + ") — unit file left at " + path};
    std::string text = "lumivane relay installed as a systemd user service (runs while you're logged in), port " +
                       std::to_string(options.port) + (options.token ? "" : ", NO AUTH") + ".\n  unit file: " + path;
    if (options.token) text += "\n  token file: " + tokenPath + "  (contains the token; permissions 0600)";
    text += "\nRemove with: lumivane relay uninstall";
    return {0, text};
}

// Stops the service while its unit still exists, then removes the link, the unit and the token
// file, and reloads last so that the manager sees the unit gone. No step depends on the result of
// the one before, so an install that got only halfway can be cleared too.
Outcome uninstall() {
    (void)UserUnits::stop(unitName);
    UserUnits::disable(unitName);
    UserUnits::remove(unitName);
    ::unlink(tokenFilePath().c_str());
    (void)UserUnits::daemonReload();
    return {0, "lumivane relay systemd user service removed."};
}

// Combines two separate facts, whether the unit file exists and whether systemd reports the
// service active. All four combinations return status 0, so a script has to read the text to tell
// them apart.
Outcome status() {
    const std::string path = unitPath();
    const bool installed = UserUnits::exists(unitName);
    const auto state = UserUnits::show(unitName);
    // Only `active` counts: a service waiting for its next restart, which systemd calls
    // `activating`, shows as not running, and so does one whose state cannot be had.
    const bool running = state && state->activeState == "active";
    if (installed && running)
        return {0, "running — systemd user service io.sarnwick.lumivane.relay, unit file at " + path};
    if (installed) return {0, "installed but not running — unit file at " + path};
    if (running) return {0, "running, but no unit file at " + path + " (started another way?)"};
    return {0, "not installed"};
}

void command(const std::vector<std::string>& arguments) {
    Signals::ignoreBrokenPipe();
    if (arguments.empty()) {
        print(helpText());
        std::exit(0);
    }
    const std::string& word = arguments.front();
    // A subcommand asked for help shows the usage and does nothing else; a word it does not
    // know is named rather than passed over (a mistyped option would otherwise serve on
    // defaults).
    const auto words = std::span(arguments).subspan(1);
    // Stays empty for words other than the four subcommands; those pass on to the help and version
    // checks, and at the end to the unknown-command error.
    std::optional<CommandLine::CommandWords> read;
    if (word == "serve")
        read = CommandLine::readCommandWords(words, {"--no-auth"},
                                             {"--port", "--token", "--token-file", "--version-override"});
    if (word == "install")
        read = CommandLine::readCommandWords(words, {"--no-auth"}, {"--port", "--token", "--token-file"});
    if (word == "uninstall" || word == "status") read = CommandLine::readCommandWords(words);
    // Comes before the unknown-word check and before any option is parsed, so `relay serve --help`
    // needs no token.
    if ((read && read->help) || word == "--help" || word == "-h" || word == "help") {
        print(helpText());
        std::exit(0);
    }
    if (read && read->unknown)
        fail("relay " + word + " does not know `" + *read->unknown + "`. " + std::string(helpHint));
    if (word == "serve") {
        const auto options = parseOptions(arguments);
        if (!options) fail(options.error().text);
        const auto override = value("--version-override", arguments);
        // The override becomes the version the server tells its clients. Only serve takes this
        // option; for install it counts as an unknown word.
        if (override && !isVersionText(*override))
            fail("--version-override needs a version of digits and dots, not `" + *override + "`");
        // Asks the arguments and not the parsed options, where a token read from a file looks the
        // same as one typed on the command line. It only warns; serving goes on.
        if (value("--token", arguments))
            (void)writeAll(STDERR_FILENO,
                           std::string(CommandLine::programWord) + ": " + std::string(tokenOnCommandLine) + "\n");
        // The server keeps the whole argument list because it passes it to RelayUpdate when a
        // client sends an update.
        const RelayServer server(options->port, options->token, override.value_or(std::string(version)), arguments);
        server.serve();
    }
    if (word == "install") {
        const auto options = parseOptions(arguments);
        if (!options) fail(options.error().text);
        finish(install(*options));
    }
    if (word == "uninstall") finish(uninstall());
    if (word == "status") finish(status());
    // Prints the built-in version; --version-override plays no part here.
    if (word == "--version" || word == "version") {
        print("lumivane-relay " + std::string(version));
        std::exit(0);
    }
    fail("unknown relay command `" + word + "`. " + std::string(helpHint));
}

}  // namespace RelayCommand

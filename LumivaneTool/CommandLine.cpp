#include "LumivaneTool/CommandLine.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>

#include "capture/CaptureChildren.hpp"
#include "mcp/EngineToolDispatcher.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/LocalInstances.hpp"
#include "engine/LiveDeviceEnumerator.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "engine/ToolStoreFiles.hpp"
#include "mcp/MCPServer.hpp"
#include "relay/RelayCommand.hpp"
#include "LumivaneTool/ServeCommand.hpp"
#include "LumivaneTool/ToolEndpoint.hpp"
#include "LumivaneTool/StatusCommand.hpp"
#include "Platform/ExitSignals.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/Signals.hpp"
#include "Platform/ThreadName.hpp"
#include "Platform/UniqueFd.hpp"
#include "Platform/Paths.hpp"

extern char** environ;

namespace CommandLine {

namespace {

const std::string version = LUMIVANE_VERSION;

/// The store that mcp mode made, deleted with its companions whenever the tool ends; empty
/// outside mcp mode and when no store could be placed. Set once before any thread that ends
/// the tool starts.
std::string ownStore;

/// mcp mode's instance endpoint, kept for the life of the process.
std::shared_ptr<InstanceListener> endpoint;

/// Who answers tools/call: the capture engine, made before the main actor runs (it stops
/// orphaned children, deletes stale stores and creates this process's store), idle after 10 min;
/// and the instance endpoint over it.
std::shared_ptr<ToolCallDispatcher> makeToolDispatcher() {
    auto engine = LogCaptureEngine::make(ownStore, executablePath(), 10);
    // The app may watch what the agent captures, from this computer only; without a key the
    // MCP server runs on alone.
    InstanceListener::Options options;
    options.announce = true;
    endpoint = ToolEndpoint::startInstanceEndpoint(
        options, InstanceKey::fileURL(processEnvironment()), [] { endTool(0); }, engine);
    return std::make_shared<EngineToolDispatcher>(LiveDeviceEnumerator::snapshot, std::move(engine));
}

[[noreturn]] void mcpMode() {
    // A host that closes our output must not kill us before the children are stopped: replies
    // then fail with EPIPE and the tool ends with its input.
    Signals::ignoreBrokenPipe();
    // The store holds what this run captured and nobody else reads it: it goes whenever the tool
    // ends, at the end of input (endTool) and on the three termination signals, installed here
    // before the children's own handler so that this one runs.
    ownStore = LogCaptureEngine::storePath();
    ExitSignals::install([](int signal) {
        LocalInstances::remove();
        CaptureChildren::stopAll();
        ToolStoreFiles::removeStoreAndLock(ownStore);
        ::_exit(128 + signal);
    });
    CaptureChildren::stopAllWhenTheToolEnds();
    // Threads take their creator's name: start the pool here, not from the stdio thread.
    (void)UtilityPool::shared();
    ToolEndpoint::sweepDeadInstances();
    auto server = std::make_shared<MCPServer>(makeToolDispatcher());
    if (::isatty(STDIN_FILENO)) (void)writeAll(STDERR_FILENO, std::string(waitingOnTerminal) + "\n");
    const int started = ThreadName::startDetached(std::string(stdioThreadName), stdioThreadStackBytes, [server] {
        server->runStdioLoop(STDIN_FILENO, STDOUT_FILENO);
        endTool(0);
    });
    if (started != 0) fail("cannot start the thread that reads standard input.");

    // The main actor: runs for good; the process ends through exit().
    auto& context = MainActor::context();
    auto guard = asio::make_work_guard(context);
    for (;;) {
        context.run();
        context.restart();
    }
}

/// For a command that takes no options: prints its usage and ends with 0 when the words ask for
/// it, fails naming the first word it does not know; returns when there is neither.
void answerUsageOrUnknown(const std::string& command, std::span<const std::string> words) {
    const auto read = readCommandWords(words);
    if (read.help) {
        const std::string text = *commandUsage(command);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    if (read.unknown)
        fail(command + " does not know `" + *read.unknown + "`. `lumivane " + command + " --help` shows its usage.");
}

int keyCommand() {
    const std::string path = InstanceKey::fileURL(processEnvironment());
    const auto key = InstanceKey::loadOrCreate(path);
    if (!key) fail("cannot read or create this computer's key: " + message(key.error()));
    printLine(key->text());
    return 0;
}

}  // namespace

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

void printLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::vector<std::string> arguments(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    if (argc > 0 && argv[0]) {
        const std::string_view program = Paths::baseName(argv[0]);
        if (program == relayProgramName && (args.empty() || args.front() != "relay"))
            args.insert(args.begin(), "relay");
    }
    return args;
}

std::string commandWord(const std::vector<std::string>& arguments, bool stdinIsPipe) {
    if (!arguments.empty()) return arguments.front();
    return stdinIsPipe ? "mcp" : "help";
}

CommandWords readCommandWords(std::span<const std::string> words, std::initializer_list<std::string_view> flags,
                              std::initializer_list<std::string_view> options) {
    const auto among = [](std::initializer_list<std::string_view> list, std::string_view word) {
        return std::find(list.begin(), list.end(), word) != list.end();
    };
    CommandWords read;
    for (size_t at = 0; at < words.size(); ++at) {
        const std::string& word = words[at];
        if (word == "--help" || word == "-h" || word == "help") return {true, std::nullopt};
        if (among(options, word)) {
            ++at;  // its value, whatever it says
        } else if (!among(flags, word) && !read.unknown) {
            read.unknown = word;
        }
    }
    return read;
}

std::optional<std::string> commandUsage(std::string_view command) {
    if (command == "mcp")
        return "lumivane mcp — the MCP server over stdio: reads an agent's requests on standard\n"
               "input and answers on standard output until its input ends. An agent host\n"
               "starts it; `lumivane help` names the file to give it.\n"
               "\n"
               "USAGE:\n"
               "  lumivane mcp\n";
    if (command == "status")
        return "lumivane status — list the Lumivane instances running on this computer, each\n"
               "with what it captures, then the state of the login service.\n"
               "\n"
               "USAGE:\n"
               "  lumivane status\n";
    if (command == "key")
        return "lumivane key — print this computer's key, creating it when there is none; the\n"
               "Lumivane app on another computer asks for it once. Keep it as private as a\n"
               "password.\n"
               "\n"
               "USAGE:\n"
               "  lumivane key\n";
    return std::nullopt;
}

bool stdinIsPipe() {
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0) return false;
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

void fail(std::string_view message) {
    const std::string line = std::string(programWord) + ": " + std::string(message) + "\n";
    (void)writeAll(STDERR_FILENO, line);
    std::exit(1);
}

std::string executablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string helpText(std::string_view executable) {
    std::string text;
    // Every line fits a terminal of 80 columns.
    text += "lumivane " + version + " — capture and search logs, for AI agents: this computer's\n";
    text += "journal, DLT daemons over TCP, Android logcat through the local adb server,\n";
    text += "other computers' journals through their `lumivane relay`, and log files\n";
    text += "(.dlt, .logcat, saved journal folders).\n";
    text += "\n";
    text += "USAGE:\n";
    text += "  lumivane                MCP server over stdio, when an agent host starts it\n";
    text += "                          (stdin is a pipe)\n";
    text += "  lumivane mcp            MCP server over stdio, stated explicitly\n";
    text += "  lumivane serve ...      keep an instance running without an agent, for the\n";
    text += "                          Lumivane app to watch this computer;\n";
    text += "                          `lumivane serve --help` lists its options\n";
    text += "  lumivane status         list the Lumivane instances running on this computer\n";
    text += "  lumivane key            print this computer's key (the Lumivane app on\n";
    text += "                          another computer asks for it once)\n";
    text += "  lumivane relay ...      serve this computer's log to Lumivane on another\n";
    text += "                          computer; `lumivane relay` lists its commands\n";
    text += "  lumivane --version\n";
    text += "  lumivane help\n";
    text += "\n";
    text += "To connect an agent, add this file to it as an MCP server over stdio:\n";
    text += "  " + (executable.empty() ? std::string(programWord) : std::string(executable)) + "\n";
    return text;
}

void endTool(int status) {
    // The replies are written straight to the descriptor; flush what stdio may still hold.
    std::fflush(nullptr);
    LocalInstances::remove();
    CaptureChildren::stopAll();
    ToolStoreFiles::removeStoreAndLock(ownStore);
    // Not exit(): other threads still run, and static destructors would pull their objects
    // out from under them.
    ::_exit(status);
}

int hideArgumentValues(int argc, char** argv, std::string_view flag) {
    int hidden = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!argv[i] || !argv[i + 1] || flag != argv[i]) continue;
        for (char* c = argv[i + 1]; *c; ++c) *c = 'x';
        ++hidden;
        ++i;
    }
    return hidden;
}

int run(int argc, char** argv) {
    const auto args = arguments(argc, argv);
    const std::string word = commandWord(args, args.empty() && stdinIsPipe());
    // A secret on the command line is readable by every user of this computer for as long as the
    // relay runs; it is taken from the copy above, and its bytes are overwritten.
    if (word == "relay") hideArgumentValues(argc, argv, "--token");
    // Help never acts, and a word a command does not know is named rather than passed over.
    if (word == "mcp" || word == "status" || word == "key")
        answerUsageOrUnknown(word, args.empty() ? std::span<const std::string>() : std::span(args).subspan(1));
    if (word == "mcp") mcpMode();
    if (word == "relay") RelayCommand::command({args.begin() + 1, args.end()});
    if (word == "status") StatusCommand::main();
    if (word == "serve") ServeCommand::main({args.begin() + 1, args.end()});
    if (word == "key") return keyCommand();
    if (word == "--version" || word == "version") {
        printLine(std::string(programWord) + " " + version);
        return 0;
    }
    if (word == "help" || word == "--help" || word == "-h") {
        const std::string text = helpText(executablePath());
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    fail("unknown command `" + word + "`. `lumivane help` lists the commands.");
}

}  // namespace CommandLine

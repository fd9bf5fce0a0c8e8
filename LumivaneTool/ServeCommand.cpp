/*
 * Reads the arguments after `serve` and then installs or removes the login service, prints the
 * help, or serves in the foreground. main hands what parse accepted to one of these; the first
 * three finish through exit(). run builds an engine on its own store and an endpoint in front of
 * it, then gives its thread to the main actor's loop, on which listen opens the port. From there
 * the process ends through failRunning or endServe, which share the path in ownStore and leave by
 * _exit while other threads may still run.
 */
#include "LumivaneTool/ServeCommand.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>

#include "LumivaneTool/CommandLine.hpp"
#include "Platform/ExitSignals.hpp"
#include "Platform/IntegerText.hpp"
#include "LumivaneTool/LoginService.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/Signals.hpp"
#include "LumivaneTool/ToolEndpoint.hpp"
#include "Platform/UniqueFd.hpp"
#include "capture/CaptureChildren.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "engine/ToolStoreFiles.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/LocalInstances.hpp"

namespace ServeCommand {
namespace {

/// Without viewers the capture and its store go after this long.
constexpr double idleMinutes = 2;

/// 1 to 65535 in decimal digits, optionally after one "+"; leading zeros are fine.
std::optional<uint16_t> portNumber(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    const auto port = IntegerText::parse<uint16_t>(text);
    // Zero is refused because Options uses port 0 for "the system chooses"; `--port 0` is thus a
    // usage error, not a way to ask for that.
    if (!port || *port == 0) return std::nullopt;
    return port;
}

}  // namespace

std::expected<Options, ToolError> parse(const std::vector<std::string>& arguments) {
    Options options;
    bool actionChosen = false;
    // Arguments are taken from left to right and the first bad one ends the parse, so its message
    // is the one shown.
    for (size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (argument == "--network") {
            options.network = true;
        } else if (argument == "--port") {
            // The bounds check comes first: `--port` as the last argument has no value to read and
            // gives the same error as a bad one.
            const auto port = at + 1 < arguments.size() ? portNumber(arguments[at + 1]) : std::nullopt;
            if (!port) return std::unexpected(ToolError{"--port needs a port number from 1 to 65535"});
            // A later `--port` replaces an earlier one: `--port 8080 --port 9090` leaves 9090.
            options.port = *port;
            // Steps over the value, which the next round would otherwise refuse as an unknown
            // option.
            ++at;
        } else if (argument == "--install" || argument == "--uninstall") {
            if (actionChosen) return std::unexpected(ToolError{"--install and --uninstall exclude each other"});
            actionChosen = true;
            options.action = argument == "--install" ? Options::Action::install : Options::Action::uninstall;
        } else if (argument == "--help" || argument == "-h" || argument == "help") {
            // Help replaces an action chosen before it, and what follows is not checked: `--help
            // --port 0` prints the help, while `--port 0 --help` fails at the port.
            options.action = Options::Action::help;
            return options;
        } else {
            return std::unexpected(
                ToolError{"serve does not know `" + argument + "`. `lumivane serve --help` lists its options."});
        }
    }
    return options;
}

// The counterpart of parse: reading these arguments back gives the same network and port with the
// action run. Network with port 8080 becomes `--network --port 8080`.
std::vector<std::string> installArguments(const Options& options) {
    std::vector<std::string> arguments;
    if (options.network) arguments.push_back("--network");
    // Port 0 has to be left out, since parse would refuse it when the service starts.
    if (options.port != 0) {
        arguments.push_back("--port");
        arguments.push_back(std::to_string(options.port));
    }
    return arguments;
}

const std::string& helpText() {
    static const std::string text = "lumivane serve — keep an instance running on this computer, so that the Lumivane\n"
                                    "app can watch its log.\n"
                                    "\n"
                                    "USAGE:\n"
                                    "  lumivane serve [--network] [--port <port>]\n"
                                    "      run until stopped (Ctrl-C)\n"
                                    "  lumivane serve [--network] [--port <port>] --install\n"
                                    "      run now and after every login, as a login service\n"
                                    "  lumivane serve --uninstall\n"
                                    "      stop and remove the login service\n"
                                    "\n"
                                    "  --network       reachable from other computers on the local network, not only\n"
                                    "                  from this computer\n"
                                    "  --port <port>   listen on this port; without it the system chooses one, and\n"
                                    "                  the app finds it\n"
                                    "\n"
                                    "It captures this computer's log only while the app is watching. The app on\n"
                                    "another computer asks once for this computer's key: `lumivane key` prints it.\n"
                                    "`lumivane status` shows what is running.";
    return text;
}

std::string listeningLine(std::string_view name, bool network, uint16_t port) {
    return std::string(name) + " serves this computer's log to the Lumivane app " +
           (network ? "on this computer and on the local network" : "on this computer") + ", on port " +
           std::to_string(port) + ". Stop it with Ctrl-C.";
}

void main(const std::vector<std::string>& arguments) {
    const auto options = parse(arguments);
    // The code below dereferences the options, so it relies on fail ending the process.
    if (!options) CommandLine::fail(options.error().text);
    switch (options->action) {
    // run does not return, so this case needs no break and cannot fall into the install.
    case Options::Action::run: run(*options);
    case Options::Action::install: {
        const auto installed = LoginService::make().install(installArguments(*options));
        if (!installed) CommandLine::fail(installed.error().text);
        CommandLine::printLine(*installed);
        std::exit(0);
    }
    case Options::Action::uninstall: CommandLine::printLine(LoginService::make().uninstall()); std::exit(0);
    case Options::Action::help: CommandLine::printLine(helpText()); std::exit(0);
    }
    // Reached only with an action outside the four cases; it keeps the promise of [[noreturn]].
    std::exit(1);
}

namespace {

/// The store that serve made; gone with its companions whenever serve ends.
std::string ownStore;

/// The usage-error convention for a serve that runs threads: the capture children stop and the
/// store goes before the process ends, without exit() pulling objects out from under them.
[[noreturn]] void failRunning(const std::string& message) {
    // _exit does not flush stdio buffers, so printed lines still held there would be lost without
    // this.
    std::fflush(stdout);
    (void)writeAll(STDERR_FILENO, std::string(CommandLine::programWord) + ": " + message + "\n");
    // The record goes first, so that a lookup no longer finds an instance that is ending; the
    // children stop before the store is removed.
    LocalInstances::remove();
    CaptureChildren::stopAll();
    ToolStoreFiles::removeStoreAndLock(ownStore);
    ::_exit(1);
}

// The normal end, reached from the signal handler and from a viewer's quit. Both ask the engine to
// delete its store beforehand; the removal here also covers a signal whose wait ran out.
[[noreturn]] void endServe() {
    std::fflush(stdout);
    LocalInstances::remove();
    CaptureChildren::stopAll();
    ToolStoreFiles::removeStoreAndLock(ownStore);
    ::_exit(0);
}

// The listener and the options come by value: the coroutine is detached, and its frame keeps both
// valid across the suspension.
asio::awaitable<void> listen(std::shared_ptr<InstanceListener> listener, Options options) {
    try {
        auto starting = listener->start();
        // The port in use, which differs from options.port when that is 0.
        const uint16_t port = co_await std::move(starting);
        CommandLine::printLine(listeningLine(listener->name(), options.network, port));
        // Recorded before start() answered. Without the record, status and the app here find this
        // instance through avahi-daemon only: said where the user looks, not only in the system log.
        if (const auto failure = LocalInstances::addFailure())
            (void)writeAll(STDERR_FILENO, std::string(CommandLine::programWord) +
                                              ": this instance could not record itself for `lumivane status` and the "
                                              "app on this computer, which find it through avahi-daemon only: " +
                                              failure->text + "\n");
    } catch (const InstanceError& error) {
        const std::string reason = error.kind == InstanceError::Kind::listen ? error.text : error.message();
        // The port is named only if the user chose one: "cannot listen on port 8080: ..." against
        // "cannot listen: ...".
        failRunning("cannot listen" + (options.port ? " on port " + std::to_string(options.port) : std::string()) +
                    ": " + reason);
    }
}

}  // namespace

void run(const Options& options) {
    // The plain fail is enough here, as neither a store nor a record of this instance exists yet.
    const auto key = InstanceKey::loadOrCreate(InstanceKey::fileURL(CommandLine::processEnvironment()));
    if (!key) CommandLine::fail("cannot read or create this computer's key: " + message(key.error()));
    // A viewer that closes its connection during a write then causes a failed write instead of a
    // signal that ends the process.
    Signals::ignoreBrokenPipe();
    CaptureChildren::stopAllAtExit();
    (void)UtilityPool::shared();

    ToolEndpoint::sweepDeadInstances();
    // Set before the signal handler and the listener exist, because both ending functions read it
    // to know what to remove.
    ownStore = LogCaptureEngine::storePath();
    LogCaptureEngine::Options engineOptions;
    engineOptions.releasesStoreWhenIdle = true;
    auto engine = LogCaptureEngine::make(ownStore, std::nullopt, idleMinutes, std::move(engineOptions));

    ToolEndpoint::Settings settings{
        .options = {options.network, options.port, true},
        .hostApp = std::string("lumivane serve"),
        .viewerLevel = CaptureLevel::debug,
        .quit = [] { endServe(); },
    };
    auto listener = ToolEndpoint::makeInstanceEndpoint(*key, std::move(settings), engine);

    // SIGINT, SIGTERM and SIGHUP: the store goes on the main actor, where the engine lives, so
    // it never races with a capture; then the children stop and serve ends with 0.
    ExitSignals::install([engine](int) {
        // Shared, because the posted task may still hold the promise after the wait below has
        // given up.
        auto deleted = std::make_shared<std::promise<void>>();
        auto done = deleted->get_future();
        // Posting and then waiting works only off the main actor's thread; on that thread the task
        // could not run and the wait would last its full ten seconds.
        asio::post(engine->executor(), [engine, deleted] {
            (void)engine->deleteStore();
            deleted->set_value();
        });
        // A main actor that does not come back in time does not keep serve alive.
        (void)done.wait_for(std::chrono::seconds(10));
        endServe();
    });

    // This only queues the listener: it starts once the loop below runs, when the signal handler
    // is already in place.
    asio::co_spawn(MainActor::executor(), listen(listener, options), asio::detached);
    auto& context = MainActor::context();
    // Without the guard, run() would return whenever no work is pending and the loop would spin.
    auto guard = asio::make_work_guard(context);
    for (;;) {
        context.run();
        // A stopped context makes the next run() return at once until it is restarted.
        context.restart();
    }
}

}  // namespace ServeCommand

// An instance listener, or a viewer that finds one by DNS-SD and asks its status, as a program
// of its own, so that a suite can run each inside a namespaced test host. Log lines of the
// instance category are copied to standard output as "log: <message>".
//
//   instance-listener-program serve <network 0|1> <announce 0|1> <retry ms> <name>
//       prints "port <n>" once listening, then serves (status answers with <name>) until killed.
//   instance-listener-program crowded <name>
//       serves on loopback with a low descriptor limit, prints "port <n>", then takes every
//       descriptor left and prints "full"; on SIGUSR1 gives them back and prints "freed".
//   instance-listener-program ask <name> <seconds>
//       surveys the network for <seconds> and prints the status of <name>: "status <name>" or
//       "error <what>".
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Platform/MainActor.hpp"
#include "Platform/SystemLog.hpp"
#include "instance/InstanceClient.hpp"
#include "instance/InstanceListener.hpp"

namespace {

using namespace std::chrono_literals;

InstanceKey sharedKey() {
    InstanceKey key;
    key.secret.fill(7);
    return key;
}

std::mutex outputLock;

void say(const std::string& line) {
    std::lock_guard guard(outputLock);
    std::cout << line << std::endl;
}

/// Copies the recorded log lines to standard output as they come.
void echoLog(SystemLog::Recorder& log) {
    std::thread([&log] {
        size_t shown = 0;
        for (;;) {
            const auto entries = log.entries();
            for (; shown < entries.size(); ++shown) say("log: " + entries[shown].message);
            std::this_thread::sleep_for(20ms);
        }
    }).detach();
}

/// A listener whose status answers with `name`, started: "port <n>" is printed once it listens.
std::shared_ptr<InstanceListener> listening(const std::string& name, InstanceListener::Options options,
                                            InstanceListener::Timing timing) {
    InstanceListener::Handlers handlers;
    handlers.status = [name]() -> asio::awaitable<InstanceStatus> {
        InstanceStatus status;
        status.name = name;
        status.protocolVersion = 1;
        co_return status;
    };
    auto listener = InstanceListener::make(name, sharedKey(), options, handlers, timing, nullptr);
    asio::io_context io;
    asio::co_spawn(io, listener->start(), [](std::exception_ptr failure, uint16_t port) {
        if (failure) {
            say("error starting");
            std::_Exit(1);
        }
        say("port " + std::to_string(port));
    });
    io.run();
    return listener;
}

/// A listener that runs out of descriptors while it serves: taken all once it listens, given
/// back on SIGUSR1.
int crowded(std::string name) {
    // Blocked before any thread starts, so that only sigwait below takes it.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        say("error setrlimit");
        return 1;
    }
    SystemLog::Recorder log;
    echoLog(log);
    const auto listener = listening(name, {}, {});
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    say("full");
    int signal = 0;
    sigwait(&usr1, &signal);
    for (const int fd : taken) ::close(fd);
    say("freed");
    for (;;) std::this_thread::sleep_for(1h);
}

int serve(bool network, bool announce, int retryMs, std::string name) {
    SystemLog::Recorder log;
    echoLog(log);
    InstanceListener::Options options;
    options.network = network;
    options.announce = announce;
    InstanceListener::Timing timing;
    timing.reopenDelay = std::chrono::milliseconds(retryMs);
    const auto listener = listening(name, options, timing);
    for (;;) std::this_thread::sleep_for(1h);
}

/// A survey of the network: the status of `name` as found, or why not.
asio::awaitable<std::string> ask(std::string name, double seconds) {
    auto surveying = InstanceClient::survey(sharedKey(), true, seconds);
    const auto found = co_await std::move(surveying);
    for (const auto& entry : found) {
        if (entry.instance.name != name) continue;
        if (const auto* status = std::get_if<InstanceStatus>(&entry.status)) co_return "status " + status->name;
        co_return "error " + std::get<InstanceError>(entry.status).shown();
    }
    co_return "error not found";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 6)
        return serve(std::string(argv[2]) == "1", std::string(argv[3]) == "1", std::stoi(argv[4]), argv[5]);
    if (mode == "crowded" && argc == 3) return crowded(argv[2]);
    if (mode == "ask" && argc == 4) {
        asio::io_context io;
        std::string answer;
        asio::co_spawn(io, ask(argv[2], std::stod(argv[3])),
                       [&](std::exception_ptr failure, std::string line) { answer = failure ? "error failed" : line; });
        io.run();
        say(answer);
        std::_Exit(answer.starts_with("status ") ? 0 : 1);
    }
    std::cerr << "usage: instance-listener-program serve <network> <announce> <retry ms> <name> | crowded <name> | "
                 "ask <name> <seconds>\n";
    return 2;
}

// A million console records through a relay into the store, beside the same million through a
// local capture, in one run: Tests/Fakes/log-source plays the log tool for both (written as
// fast as it can), `lumivane relay serve` runs as its own process in a network namespace of
// this benchmark's own, and the engine reads it with connectRemoteMac. Prints rows stored per
// second for each path, their ratio, and the relay's peak memory.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "capture/CaptureChildren.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "Platform/MainActor.hpp"
#include "OnMainActor.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using BenchSupport::onMain;

constexpr int recordsPerPass = 1000;
constexpr int passes = 1000;

// A relay listens on every address: it runs only where nothing but this benchmark reaches it.
bool enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP),
                     ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) ::close(fd);
    return up;
}

struct Relay {
    pid_t pid = -1;
    uint16_t port = 0;
};

Relay startRelay() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = fs::path(LUMIVANE_BIN_DIR) / "lumivane";
    std::vector<std::string> words{program, "relay", "serve", "--no-auth", "--port", "0"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Relay relay;
    const int failed = ::posix_spawn(&relay.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char byte;
    while (!failed && line.find('\n') == std::string::npos) {
        pollfd entry{out[0], POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0 || ::read(out[0], &byte, 1) != 1) break;
        line.push_back(byte);
    }
    ::close(out[0]);
    static const std::string prefix = "lumivane-relay: listening on port ";
    if (line.starts_with(prefix)) relay.port = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
    return relay;
}

// The relay's peak resident memory in MiB (VmHWM).
double peakMiB(pid_t pid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
    std::fclose(status);
    return kib / 1024.0;
}

struct Pass {
    double seconds = 0;
    double rows = 0;
    double dropped = 0;
};

template <class Start>
Pass measure(const fs::path& store, Start start) {
    auto engine = onMain([&] { return LogCaptureEngine::make(store.string(), std::nullopt, 0); });
    const auto began = std::chrono::steady_clock::now();
    start(engine);
    // Both sources end by themselves: the reader stores what is left and the engine lets go.
    while (onMain([&] { return engine->reading(); })) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Pass pass;
    pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const CaptureStatus status = onMain([&] { return engine->status(std::nullopt); });
    pass.rows = static_cast<double>(status.retainedRows + status.purgedRows);
    pass.dropped = static_cast<double>(status.droppedLines);
    onMain([&] { engine.reset(); });
    return pass;
}

void BM_RelayBesideLocalCapture(benchmark::State& state) {
    if (!enterPrivateNetwork()) {
        state.SkipWithError("cannot make a network namespace here (the relay runs only inside one)");
        return;
    }
    const fs::path folder = fs::temp_directory_path() / ("lumivane-relay-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "overrides");
    fs::create_directories(folder / "ledger");
    fs::permissions(folder / "ledger", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_symlink(fs::path(LUMIVANE_FIXTURES_DIR) / ".." / "Fakes" / "log-source",
                       folder / "overrides" / "lumivane-log");
    // The relay inherits these, so its log tool writes the same million records.
    ::setenv("LUMIVANE_TOOL_OVERRIDES", (folder / "overrides").c_str(), 1);
    ::setenv("LUMIVANE_FAKE_COUNT", std::to_string(recordsPerPass).c_str(), 1);
    ::setenv("LUMIVANE_FAKE_REPEAT", std::to_string(passes).c_str(), 1);
    CaptureChildren::keepList((folder / "ledger").string());

    std::thread mainActor(BenchSupport::runMainActor);

    for (auto _ : state) {
        const Pass direct = measure(folder / "direct.sqlite", [](const std::shared_ptr<LogCaptureEngine>& engine) {
            onMain([&] { return engine->startLocalCapture(CaptureLevel::debug, 0); });
        });
        fs::remove(folder / "direct.sqlite");

        const Relay relay = startRelay();
        if (relay.port == 0) {
            state.SkipWithError("the relay did not start");
            break;
        }
        const Pass relayed = measure(folder / "relayed.sqlite", [&](const std::shared_ptr<LogCaptureEngine>& engine) {
            auto connect = [engine, port = relay.port]() -> asio::awaitable<CaptureStatus> {
                co_return co_await engine->connectRemoteMac("127.0.0.1", port, std::nullopt, CaptureLevel::debug);
            };
            asio::co_spawn(MainActor::executor(), connect(), asio::use_future).get();
        });
        state.counters["relay_peak_rss_MiB"] = peakMiB(relay.pid);
        ::kill(relay.pid, SIGTERM);
        ::waitpid(relay.pid, nullptr, 0);

        state.SetIterationTime(relayed.seconds);
        state.counters["direct_rows"] = direct.rows;
        state.counters["direct_rows_per_s"] = direct.rows / direct.seconds;
        state.counters["direct_dropped_lines"] = direct.dropped;
        state.counters["relay_rows"] = relayed.rows;
        state.counters["relay_rows_per_s"] = relayed.rows / relayed.seconds;
        state.counters["relay_to_direct"] = (relayed.rows / relayed.seconds) / (direct.rows / direct.seconds);
    }

    MainActor::context().stop();
    mainActor.join();
    fs::remove_all(folder);
}

BENCHMARK(BM_RelayBesideLocalCapture)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

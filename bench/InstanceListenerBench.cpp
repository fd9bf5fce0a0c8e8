// The instance listener on loopback: TLS-PSK handshakes per second with 100 clients connecting
// at once, beside `openssl s_server` with the same suite and key driven by the same client loop
// in the same run; rows per second for one viewer and for 32 viewers following a
// 1,000,000-row store; the resident memory the 32 streams add.
// Aims: at least 80% of s_server's handshake rate; 32 viewers together at least one viewer's
// rate; the added memory within 32 x two 1 MiB batches.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BenchSupport.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/HexText.hpp"
#include "Platform/Process.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceListener.hpp"
#include "instance/InstanceWire.hpp"
#include "instance/RowBatch.hpp"
#include "store/EventStore.hpp"

namespace {

using namespace std::chrono_literals;
using Connection = std::shared_ptr<InstanceConnection>;

// Also part of the check in handshakes(): 100 clients over 20 rounds make 2,000 expected
// handshakes per iteration.
constexpr int clientsAtOnce = 100;
// Both the size of the store that is built and the number of rows each viewer waits for, so the
// two cannot drift apart.
constexpr int64_t storeRows = 1'000'000;
constexpr int viewers = 32;

// Filled by the benchmarks and read by main() once they are done. The keys are matched as exact
// text, so a renamed figure must be renamed in main() too.
std::map<std::string, double> figures;

using BenchSupport::benchKey;
using BenchSupport::Loop;

Loop& loop() { return BenchSupport::sharedLoop(); }

// The folder is made on the first call, and later calls return the same path. mkdtemp fills in the
// pattern's X characters in place, which is why it gets the string's own buffer.
std::string folder() {
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumivane-listener-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return path;
}

// ---- handshakes ------------------------------------------------------------------------------

/// `count` clients connect to `port` at once; each closes once its handshake is done. The
/// number that completed.
asio::awaitable<int> connectAtOnce(uint16_t port, int count) {
    // Two counters are kept because a client that fails still has to end the wait: this one counts
    // completed handshakes, the next one every client that ended, whether it failed or not.
    auto done = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < count; ++i) {
        // The port and counter are passed as parameters, not captured, because the lambda object
        // is gone after this statement while the coroutine still runs. Parameters are copied into
        // the coroutine's own frame.
        auto one = [](uint16_t port, std::shared_ptr<std::atomic<int>> done) -> asio::awaitable<void> {
            InstanceEndpoint::Address to("127.0.0.1", port);
            try {
                auto connecting = InstanceConnection::establish(to, benchKey(), 30s);
                auto connection = co_await std::move(connecting);
                ++*done;
                connection->cancel();
            } catch (...) {}
        }(port, done);
        asio::co_spawn(executor, std::move(one), [finished](std::exception_ptr) { ++*finished; });
    }
    // Waiting on a timer hands the loop back to the clients, which run on the same executor; a
    // blocking wait would stall them. The polling can add about 1 ms to a round.
    asio::steady_timer tick(executor);
    while (finished->load() < count) {
        tick.expires_after(1ms);
        co_await tick.async_wait(asio::use_awaitable);
    }
    co_return done->load();
}

/// Runs this program with `arguments` and returns what it printed.
std::string runChild(std::vector<std::string> arguments) {
    auto output = UniqueFd::pipe();
    auto child = Process::make();
    child->setExecutable(std::filesystem::read_symlink("/proc/self/exe").string());
    child->setArguments(std::move(arguments));
    child->setStandardInput(Stdio::nullDevice());
    // The write end is moved out of this process's hands, since the read loop below sees the end
    // of the output only when no write end remains open.
    child->setStandardOutput(Stdio::descriptor(std::move(output->writeEnd)));
    // A failed launch gives an empty string, which handshakes() reports as a failed client and
    // followFromChild() turns into 0 rows.
    if (!child->launch()) return {};
    std::string text;
    char buffer[256];
    // Output is read to its end before the child is waited for, so a child that fills the pipe
    // cannot block while its parent waits. A read error ends the loop as well.
    for (ssize_t n; (n = ::read(output->readEnd.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    child->waitUntilExit();
    return text;
}

/// The clients run in a child process (this program with "--handshakes"), the same loop for
/// either server, so that the server under test has the cores the clients do not use.
void handshakes(benchmark::State& state, uint16_t port, const std::string& figure) {
    int64_t completed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto text = runChild({"--handshakes", std::to_string(port), "20"});
        long long done = 0;
        double took = 0;
        // Both numbers must be there, so empty or cut-off output stops the benchmark instead of
        // counting as zero handshakes.
        if (std::sscanf(text.c_str(), "%lld %lf", &done, &took) != 2) {
            state.SkipWithError("the client process failed");
            return;
        }
        completed += done;
        seconds += took;
        // The time is the one the child measured around its rounds, which leaves out starting the
        // process.
        state.SetIterationTime(took);
    }
    state.counters["handshakes/s"] = static_cast<double>(completed) / seconds;
    figures[figure] = static_cast<double>(completed) / seconds;
    // With three iterations this expects 100 * 20 * 3 = 6,000. The figure is stored before the
    // check, so the summary prints it even when some handshakes are absent.
    if (completed != clientsAtOnce * 20 * static_cast<int64_t>(state.iterations()))
        state.SkipWithError("not every handshake completed");
}

// An empty path makes a listener that offers no store, which is enough for handshakes; the row
// benchmarks pass a real file. The path is captured by value, so the handler does not depend on
// the caller's string.
std::shared_ptr<InstanceListener> listenerWithStore(const std::string& storePath) {
    InstanceListener::Handlers handlers;
    handlers.status = []() -> asio::awaitable<InstanceStatus> { co_return InstanceStatus{}; };
    handlers.store = [storePath]() -> asio::awaitable<std::optional<InstanceStore>> {
        if (storePath.empty()) co_return std::nullopt;
        co_return InstanceStore(storePath, SourceDescriptor::console());
    };
    return InstanceListener::make("Lumivane 0000BE0C", benchKey(), {}, handlers);
}

void BM_ListenerHandshakes(benchmark::State& state) {
    auto listener = listenerWithStore("");
    const uint16_t port = loop().run(listener->start());
    handshakes(state, port, "InstanceListener handshakes/s");
    listener->stop();
}

// A plain TCP connect that is closed at once, with no TLS, used to see whether the server listens
// yet.
bool acceptsOn(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Binding with port 0 lets the kernel choose a port, and getsockname then reads which one. The
// socket is closed before returning so that the server can bind the same port.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

void BM_OpenSSLServerHandshakes(benchmark::State& state) {
    const uint16_t port = freePort();
    // The write end stays in this variable until the function returns, so the server's standard
    // input does not reach its end during the measurement.
    auto input = UniqueFd::pipe();
    auto server = Process::make();
    server->setExecutable("/usr/bin/openssl");
    // The pre-shared key is passed as hex digits, the form the option takes, and no certificate is
    // needed with it. Identity, protocol version and cipher are set to match what the clients
    // offer.
    server->setArguments({"s_server", "-nocert", "-psk", HexText::lowerDigits(preSharedKey(benchKey())),
                          "-psk_identity", std::string(InstanceKey::pskIdentity), "-accept",
                          "127.0.0.1:" + std::to_string(port), "-tls1_2", "-cipher", InstanceConnection::cipherName,
                          "-quiet"});
    server->setStandardInput(Stdio::descriptor(std::move(input->readEnd)));
    server->setStandardOutput(Stdio::nullDevice());
    server->setStandardError(Stdio::nullDevice());
    if (!server->launch()) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    // Probes every 20 ms for at most 10 s. If the server never accepts, the run goes on and the
    // missing handshakes are reported by the check in handshakes().
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !acceptsOn(port) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    handshakes(state, port, "openssl s_server handshakes/s");
    // The server would go on accepting by itself, so it has to be told to end before the wait.
    server->terminate();
    server->waitUntilExit();
}

// ---- rows ------------------------------------------------------------------------------------

const std::string& bigStore() {
    // Built once, on first use, and shared by both row benchmarks. rowsFor() asks for it before it
    // starts its clock, so the building time is not measured.
    static const std::string path = [] {
        const std::string file = folder() + "/rows.sqlite";
        auto store = EventStore::open(file, true, SourceDescriptor::console()).value_or(nullptr);
        std::vector<LogRow> rows;
        rows.reserve(10'000);
        for (int64_t n = 1; n <= storeRows; ++n) {
            LogRow row;
            // Rows lie 1 ms apart, so the millionth is 1,000 s after the base time.
            row.timestamp = 1'700'000'000.0 + static_cast<double>(n) / 1000.0;
            row.level = static_cast<LumivaneLogLevel>(n % 5);
            row.message = "request " + std::to_string(n) + " served in " + std::to_string(n % 997) + " ms";
            row.s0 = "server";
            row.s1 = "io.sarnwick.bench";
            rows.push_back(std::move(row));
            // Clearing keeps the reserved capacity, so each full batch is written and the same
            // memory used again: 1,000,000 rows in batches of 10,000 make 100 inserts.
            if (rows.size() == rows.capacity()) {
                store->writer().insert(rows);
                rows.clear();
            }
        }
        // Writes what is left when the row count is not a multiple of the batch size.
        if (!rows.empty()) store->writer().insert(rows);
        return file;
    }();
    return path;
}

/// Resident memory now, in bytes.
int64_t residentBytes() {
    // The kernel gives the value in kB after the label. The offset of 6 skips "VmRSS:", atoll
    // passes over the blanks and stops at the unit, and 1024 turns the number into bytes. A
    // missing line gives 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
    return 0;
}

/// One viewer: hello, rows from the start, frames counted until every row has come.
asio::awaitable<int64_t> follow(uint16_t port) {
    InstanceEndpoint::Address to("127.0.0.1", port);
    auto connecting = InstanceConnection::establish(to, benchKey(), 30s);
    auto connection = co_await std::move(connecting);
    // Both requests go out without waiting for the first answer. The hello has id 1 and carries
    // the version; the rows request has id 2.
    for (const char* op : {"hello", "rows"}) {
        InstanceRequest request;
        request.id = op[0] == 'h' ? 1 : 2;
        request.op = op;
        if (op[0] == 'h') request.v = 1;
        auto sending = connection->sendFrame(
            InstanceWire::frame(InstanceWire::messageKind, InstanceWire::encode(request)));
        co_await std::move(sending);
    }
    int64_t rows = 0;
    while (rows < storeRows) {
        auto receiving = connection->receiveFrame();
        const auto frame = co_await std::move(receiving);
        // Replies to the two requests arrive on the same connection and are passed over here.
        if (frame.kind != InstanceWire::batchKind) continue;
        // Just the header is read for its row count and the rows stay undecoded, which keeps the
        // viewers' own cost low. An unreadable header ends the loop early, and the short total
        // then shows up in rowsFor().
        const auto header = RowBatch::header(frame.payload);
        if (!header) break;
        rows += header->rows;
    }
    connection->cancel();
    co_return rows;
}

// Works like connectAtOnce(). A viewer that throws adds nothing to the total but still counts as
// finished, so the wait ends and the sum falls short of what rowsFor() expects.
asio::awaitable<int64_t> followTogether(uint16_t port, int count) {
    auto total = std::make_shared<std::atomic<int64_t>>(0);
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < count; ++i) {
        auto one = [](uint16_t port, std::shared_ptr<std::atomic<int64_t>> total) -> asio::awaitable<void> {
            auto following = follow(port);
            *total += co_await std::move(following);
        }(port, total);
        asio::co_spawn(executor, std::move(one), [finished](std::exception_ptr) { ++*finished; });
    }
    asio::steady_timer tick(executor);
    while (finished->load() < count) {
        tick.expires_after(5ms);
        co_await tick.async_wait(asio::use_awaitable);
    }
    co_return total->load();
}

/// The viewers run in a child process (this program with "--viewers"), so that the memory
/// measured here is the listener's alone. The rows they received in all.
int64_t followFromChild(uint16_t port, int count) {
    return std::atoll(runChild({"--viewers", std::to_string(port), std::to_string(count)}).c_str());
}

void rowsFor(benchmark::State& state, int count, const std::string& figure) {
    const auto& path = bigStore();
    auto listener = listenerWithStore(path);
    const uint16_t port = loop().run(listener->start());
    // Taken after the store is built and the listener has started, so the memory of both is in the
    // base and not in the added figure.
    const int64_t base = residentBytes();
    std::atomic<bool> sampling{true};
    std::atomic<int64_t> peak{base};
    std::thread sampler([&] {
        while (sampling) {
            const int64_t now = residentBytes();
            // Only the sampler thread writes the peak, so a plain compare and store is enough. A
            // rise shorter than the 2 ms pause can go unseen.
            if (now > peak) peak = now;
            std::this_thread::sleep_for(2ms);
        }
    });
    int64_t rows = 0;
    const auto start = std::chrono::steady_clock::now();
    // The clock around this includes starting the child and connecting its viewers, as well as the
    // rows themselves.
    for (auto _ : state) rows += followFromChild(port, count);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The flag has to be cleared before the join, or the sampler would never leave its loop. After
    // the join the peak no longer changes.
    sampling = false;
    sampler.join();
    listener->stop();
    state.counters["rows/s"] = static_cast<double>(rows) / seconds;
    figures[figure] = static_cast<double>(rows) / seconds;
    // The peak starts at the base, so this cannot be negative. Dividing by 1 << 20 gives MiB:
    // 67,108,864 bytes are 64.0.
    figures[figure + " added RSS MiB"] = static_cast<double>(peak - base) / (1 << 20);
    // Every viewer must receive the whole store: 32 viewers in one iteration make 32,000,000 rows.
    if (rows != storeRows * count * static_cast<int64_t>(state.iterations())) state.SkipWithError("rows missing");
}

void BM_OneViewerRows(benchmark::State& state) { rowsFor(state, 1, "1 viewer rows/s"); }
void BM_ThirtyTwoViewersRows(benchmark::State& state) { rowsFor(state, viewers, "32 viewers rows/s"); }

// Manual time goes with the SetIterationTime call in handshakes(), which both handshake benchmarks
// use.
BENCHMARK(BM_ListenerHandshakes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_OpenSSLServerHandshakes)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
// Real time is used because the viewers work in a child process, whose CPU time this process's
// clock does not show.
BENCHMARK(BM_OneViewerRows)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ThirtyTwoViewersRows)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The child modes are handled before the benchmark library sees the arguments, and they return
    // without running a benchmark. Their standard output is parsed by the parent, so nothing else
    // may be printed there.
    if (argc == 4 && std::string(argv[1]) == "--viewers") {
        const auto total = loop().run(followTogether(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3])));
        std::printf("%lld\n", static_cast<long long>(total));
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--handshakes") {
        const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
        const int rounds = std::atoi(argv[3]);
        int64_t done = 0;
        const auto start = std::chrono::steady_clock::now();
        // The rounds follow one another, each starting its 100 clients once those of the round
        // before have ended.
        for (int i = 0; i < rounds; ++i) done += loop().run(connectAtOnce(port, clientsAtOnce));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The count and the seconds, in the order and form that handshakes() scans.
        std::printf("%lld %f\n", static_cast<long long>(done), seconds);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, value] : figures) std::printf("%-40s %14.1f\n", name.c_str(), value);
    // A filtered run leaves some figures out. The check keeps the lookups below from inserting a
    // zero and dividing by it.
    auto has = [](const char* name) { return figures.count(name) > 0; };
    if (has("InstanceListener handshakes/s") && has("openssl s_server handshakes/s"))
        std::printf("listener / s_server handshakes            %13.0f%% (aim >= 80%%)\n",
                    100 * figures["InstanceListener handshakes/s"] / figures["openssl s_server handshakes/s"]);
    if (has("32 viewers rows/s") && has("1 viewer rows/s"))
        std::printf("32 viewers / 1 viewer rows/s              %13.2fx (aim >= 1)\n",
                    figures["32 viewers rows/s"] / figures["1 viewer rows/s"]);
    if (has("32 viewers rows/s added RSS MiB"))
        std::printf("32 viewers added RSS                      %10.1f MiB (aim <= %d MiB)\n",
                    figures["32 viewers rows/s added RSS MiB"], viewers * 2);
    // The overload with an error code keeps a failed removal from throwing at the end. If no
    // benchmark needed the folder, this call makes it and removes it again.
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
    return 0;
}

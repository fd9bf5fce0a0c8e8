// Instance connections over TLS on loopback: kind-1 round trips per second, and 1 MiB frames
// one way (MB/s), beside a bare OpenSSL SSL_write/SSL_read loop with the same suite and key
// in the same run. Aim: at least 70% of the bare loop's MB/s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include "BenchSupport.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceWire.hpp"

namespace {

using namespace std::chrono_literals;
using Connection = std::shared_ptr<InstanceConnection>;

// The size that both sides of the comparison are built on: a frame carries a payload of frameBytes
// - 1 and is counted as frameBytes + 4 on the wire, and the bare loop writes chunks of that same
// 1,048,580 bytes.
constexpr size_t frameBytes = 1 << 20;
constexpr int framesPerIteration = 64;

// Filled by each benchmark after its timed loop and printed by main. The library may call a
// benchmark several times with growing iteration counts; each call overwrites its entry, so the
// last and longest run is the one shown. main looks entries up by these exact strings.
std::map<std::string, double> figures;

using BenchSupport::benchKey;
using BenchSupport::Loop;

Loop& loop() { return BenchSupport::sharedLoop(); }

/// Both ends of one instance connection on loopback.
std::pair<Connection, Connection>& pair() {
    // Made on the first call and kept, so the TLS handshake happens once and every later run
    // reuses the connection. Port 0 lets the system pick a free port, which is read back for the
    // client.
    static std::pair<Connection, Connection> ends = [] {
        auto acceptor = InstanceConnection::listen(loop().io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0});
        if (!acceptor) std::abort();
        const uint16_t port = acceptor->local_endpoint().port();
        // The accepting side is spawned before the client connects, because the client's handshake
        // cannot finish without an answer. The lambda takes the acceptor as an argument instead of
        // capturing it: captures would die with the closure at the end of this statement, while
        // the coroutine still runs.
        auto server = asio::co_spawn(
            loop().io,
            [](asio::ip::tcp::acceptor& a) -> asio::awaitable<Connection> {
                auto fd = co_await InstanceConnection::accept(a);
                co_return co_await InstanceConnection::establishAccepted(std::move(fd), benchKey(), 10s);
            }(*acceptor),
            asio::use_future);
        auto client = loop().run(
            InstanceConnection::establish(InstanceEndpoint::Address("127.0.0.1", port), benchKey(), 10s));
        // server.get() waits for the accepting side, which also keeps the acceptor alive as long
        // as the coroutine refers to it.
        return std::pair{client, server.get()};
    }();
    return ends;
}

// One coroutine drives both ends strictly in turn, so only one frame is ever under way and the
// figure reflects latency, not bandwidth. The server's end rebuilds its reply from the kind and
// payload it received.
asio::awaitable<void> roundTrips(Connection client, Connection server, int count) {
    const auto request = InstanceWire::frame(1, R"({"id":7,"op":"status"})");
    for (int i = 0; i < count; ++i) {
        // sendFrame is given a frame to consume, so the request is framed once and copied for each
        // trip.
        auto out = request;
        co_await client->sendFrame(std::move(out));
        auto got = co_await server->receiveFrame();
        auto reply = InstanceWire::frame(got.kind, got.payload);
        co_await server->sendFrame(std::move(reply));
        auto back = co_await client->receiveFrame();
        if (back.payload.size() != got.payload.size()) std::abort();
    }
}

void BM_RoundTrips(benchmark::State& state) {
    auto& [client, server] = pair();
    constexpr int count = 1000;
    int64_t done = 0;
    // Read after pair(), so that setting up the connection is not counted.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        loop().run(roundTrips(client, server, count));
        done += count;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures["kind-1 round trips/s"] = static_cast<double>(done) / seconds;
    state.SetItemsProcessed(done);
}

asio::awaitable<void> sendFrames(Connection client, int count) {
    const auto frame = InstanceWire::frame(2, std::string(frameBytes - 1, 'x'));
    for (int i = 0; i < count; ++i) {
        auto copy = frame;
        co_await client->sendFrame(std::move(copy));
    }
}

asio::awaitable<void> receiveFrames(Connection server, int count) {
    for (int i = 0; i < count; ++i) {
        auto got = co_await server->receiveFrame();
        if (got.payload.size() != frameBytes - 1) std::abort();
    }
}

void BM_FramesOneWay(benchmark::State& state) {
    auto& [client, server] = pair();
    int64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The receiver starts first, so that it drains the connection while the frames are sent.
        // Waiting for it below makes the time cover delivery, and keeps two receivers from
        // overlapping on one connection.
        auto received = asio::co_spawn(loop().io, receiveFrames(server, framesPerIteration), asio::use_future);
        loop().run(sendFrames(client, framesPerIteration));
        received.get();
        bytes += static_cast<int64_t>(framesPerIteration * (frameBytes + 4));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures["InstanceConnection MB/s"] = static_cast<double>(bytes) / seconds / 1e6;
    state.SetBytesProcessed(bytes);
}

// The bare loop: blocking sockets, one SSL_write per 1 MiB, the peer reading on its own thread.
const std::array<uint8_t, 32>& barePsk() {
    static const auto psk = preSharedKey(benchKey());
    return psk;
}

// OpenSSL expects a NUL-terminated identity, hence the terminator written by hand, and takes the
// returned value as the key's length in bytes.
unsigned int bareClientPsk(SSL*, const char*, char* identity, unsigned int, unsigned char* psk, unsigned int) {
    std::memcpy(identity, InstanceKey::pskIdentity.data(), InstanceKey::pskIdentity.size());
    identity[InstanceKey::pskIdentity.size()] = '\0';
    std::memcpy(psk, barePsk().data(), 32);
    return 32;
}

unsigned int bareServerPsk(SSL*, const char*, unsigned char* psk, unsigned int) {
    std::memcpy(psk, barePsk().data(), 32);
    return 32;
}

SSL_CTX* bareContext(bool client) {
    SSL_CTX* ctx = SSL_CTX_new(client ? TLS_client_method() : TLS_server_method());
    // Both bounds are TLS 1.2 because SSL_CTX_set_cipher_list does not govern TLS 1.3 suites; with
    // 1.3 allowed, the two sides could settle on another suite and the comparison would no longer
    // be like for like.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, InstanceConnection::cipherName);
    if (client) SSL_CTX_set_psk_client_callback(ctx, bareClientPsk);
    else SSL_CTX_set_psk_server_callback(ctx, bareServerPsk);
    return ctx;
}

// The address is zeroed, so bind gets port 0 and getsockname reads back the port chosen. connect
// can come before accept4 on the same thread, since the kernel completes the connection in the
// listener's backlog.
void BM_BareOpenSSL(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 1) != 0)
        std::abort();
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int clientFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(clientFd, reinterpret_cast<sockaddr*>(&address), length) != 0) std::abort();
    const int serverFd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    SSL_CTX* clientCtx = bareContext(true);
    SSL_CTX* serverCtx = bareContext(false);
    SSL* client = SSL_new(clientCtx);
    SSL* server = SSL_new(serverCtx);
    SSL_set_fd(client, clientFd);
    SSL_set_fd(server, serverFd);
    // With blocking sockets each side of the handshake waits for the other, so SSL_accept needs
    // its own thread.
    std::thread accepting([&] { SSL_accept(server); });
    if (SSL_connect(client) != 1) std::abort();
    accepting.join();

    const std::string chunk(frameBytes + 4, 'x');
    std::vector<char> buffer(frameBytes + 4);
    int64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::thread reader([&] {
            size_t want = framesPerIteration * chunk.size();
            while (want > 0) {
                // One SSL_read returns no more than a 16 KiB record, so an iteration's 64 x
                // 1,048,580 = 67,109,120 bytes take at least 4,097 reads.
                const int n = SSL_read(server, buffer.data(), static_cast<int>(std::min(buffer.size(), want)));
                if (n <= 0) std::abort();
                want -= static_cast<size_t>(n);
            }
        });
        for (int i = 0; i < framesPerIteration; ++i)
            if (SSL_write(client, chunk.data(), static_cast<int>(chunk.size())) != static_cast<int>(chunk.size()))
                std::abort();
        // Joined before the bytes are counted, so the time covers reading as well as writing.
        reader.join();
        bytes += static_cast<int64_t>(framesPerIteration * chunk.size());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures["bare OpenSSL MB/s"] = static_cast<double>(bytes) / seconds / 1e6;
    state.SetBytesProcessed(bytes);
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(clientCtx);
    SSL_CTX_free(serverCtx);
    ::close(clientFd);
    ::close(serverFd);
    ::close(listener);
}

// Real time, because much of the work runs on other threads, which the calling thread's CPU time
// would miss.
BENCHMARK(BM_RoundTrips)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FramesOneWay)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_BareOpenSSL)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [name, value] : figures) std::printf("%-26s %12.1f\n", name.c_str(), value);
    // Both figures must exist: a benchmark filter can leave one out, and operator[] would then
    // insert a 0 to divide by. 700 beside 1,000 MB/s prints 70%.
    if (figures.count("InstanceConnection MB/s") && figures.count("bare OpenSSL MB/s"))
        std::printf("ours / bare OpenSSL        %11.0f%% (aim >= 70%%)\n",
                    100 * figures["InstanceConnection MB/s"] / figures["bare OpenSSL MB/s"]);
    auto& ends = pair();
    ends.first->cancel();
    ends.second->cancel();
    return 0;
}

// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "Support/AwaitSupport.hpp"
#include "Support/InstanceTesting.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceWire.hpp"
#include "Support/PeerProcess.hpp"
#include "Platform/Process.hpp"

namespace instance_connection_test {

// Fatal checks inside coroutines, which cannot use gtest's plain `return`.

namespace {

using namespace std::chrono_literals;
using namespace InstanceTesting;
using Frame = InstanceConnection::Frame;
using Connection = std::shared_ptr<InstanceConnection>;

/// An instance side on a loopback port: accepts one connection and completes its handshake.
/// The outcome is collected while the test's client runs.
class Server {
public:
    // Port 0 lets the kernel pick a free port. Listening starts in the initialiser, so once the
    // constructor returns a client can connect, even though run() may not have had a turn yet.
    Server(const asio::any_io_executor& executor, InstanceKey key)
        : acceptor_(InstanceConnection::listen(executor, {asio::ip::make_address("127.0.0.1"), 0}).value()) {
        // Members are initialised in declaration order and acceptor_ comes last, so the port can
        // only be read from it here in the body.
        port = acceptor_.local_endpoint().port();
        // Both run() and the completion handler use this object, so a Server has to outlive its
        // handshake. The tests keep to that by awaiting outcome() in the scope that owns it.
        asio::co_spawn(executor, run(key), [this](std::exception_ptr, std::expected<Connection, InstanceError> r) {
            result = std::move(r);
        });
    }
    /// The accepted connection, or why its handshake failed, once there is one.
    asio::awaitable<std::expected<Connection, InstanceError>> outcome() {
        while (!result) co_await pause(5ms);
        // Returns a copy, so result stays set and a later call would return the same outcome at
        // once.
        co_return *result;
    }
    uint16_t port = 0;
    std::optional<std::expected<Connection, InstanceError>> result;

private:
    // The key is taken by value because the coroutine frame needs its own copy; the constructor's
    // parameter is gone by the time a suspended run() resumes.
    asio::awaitable<std::expected<Connection, InstanceError>> run(InstanceKey key) {
        auto fd = co_await InstanceConnection::accept(acceptor_);
        co_return co_await attempt(InstanceConnection::establishAccepted(std::move(fd), key, 5s));
    }
    asio::ip::tcp::acceptor acceptor_;
};

asio::awaitable<std::expected<Connection, InstanceError>> connectTo(uint16_t port, InstanceKey key,
                                                                    InstanceConnection::Clock::duration timeout = 5s) {
    co_return co_await attempt(InstanceConnection::establish({"127.0.0.1", port}, key, timeout));
}

/// Both ends of one connection with the same key.
asio::awaitable<std::pair<Connection, Connection>> connectedPair() {
    // Client and server share one executor, so the server's half of the handshake advances while
    // connectTo() is suspended.
    Server server(co_await asio::this_coro::executor, keyOf(7));
    auto client = co_await connectTo(server.port, keyOf(7));
    auto accepted = co_await server.outcome();
    // Both outcomes are reported before the throw, so a failed handshake shows the reason from
    // each end and not just the first.
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().shown());
    EXPECT_TRUE(accepted.has_value()) << (accepted ? "" : accepted.error().shown());
    // There is no pair to return without two connections, so the exception carries the failure to
    // the awaiting test.
    if (!client || !accepted) throw std::runtime_error("no connection");
    co_return std::pair{*client, *accepted};
}

// Deterministic filler: the same size and seed always give the same bytes, so a receiver can
// recompute what was sent. Unsigned arithmetic wraps modulo 2^32. With seed 0, x starts at 1,
// becomes 1103527590, and its top byte is 65, so the first character is 'A'.
std::string pattern(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after very short
        // periods.
        c = static_cast<char>(x >> 24);
    }
    return out;
}

TEST(InstanceConnectionTest, FramesPassWholeBothWays) {
    TestSupport::runAwaitableVoid([]() -> asio::awaitable<void> {
        auto [client, server] = co_await connectedPair();
        EXPECT_EQ(client->negotiatedSuite(), 0xCCAC);
        EXPECT_EQ(server->negotiatedSuite(), 0xCCAC);
        // The kind byte counts towards the frame length, so the largest payload is one byte below
        // the maximum. The empty payload covers the other end of the range.
        const std::vector<Frame> frames = {
            {1, ""},
            {1, R"({"id":1,"op":"hello","v":1})"},
            {2, pattern(1 << 20, 1)},
            {3, pattern(100'000, 2)},
            {2, pattern(InstanceWire::maxFrameLength - 1, 3)},  // the largest frame there is
        };
        // The sender runs beside the reader: a frame larger than the socket buffers completes
        // only while the other end reads.
        bool sent = false;
        // Connection and frames are passed as arguments rather than captured: the lambda object
        // dies at the end of this statement while its coroutine runs on. The frames are held by
        // reference, which is sound because the test waits for sent before leaving.
        asio::co_spawn(
            co_await asio::this_coro::executor,
            [](Connection c, const std::vector<Frame>& all) -> asio::awaitable<void> {
                for (const auto& f : all) co_await c->sendFrame(InstanceWire::frame(f.kind, f.payload));
            }(client, frames),
            [&](std::exception_ptr e) { sent = !e; });
        for (const auto& f : frames) {
            const auto got = co_await server->receiveFrame();
            EXPECT_EQ(got.kind, f.kind);
            // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of
            // payload.
            EXPECT_TRUE(got.payload == f.payload) << got.payload.size() << " bytes";
        }
        while (!sent) co_await pause(1ms);
        // These nine bytes carry no frame header. Reading them as 3 and then 6 checks that a short
        // read leaves the rest for the next one.
        co_await server->sendFrame("raw bytes");
        EXPECT_EQ(co_await client->receiveExactly(3), "raw");
        EXPECT_EQ(co_await client->receiveExactly(6), " bytes");
        client->cancel();
        server->cancel();
    }());
}

TEST(InstanceConnectionTest, AnotherKeyIsWrongKeyOnBothEnds) {
    TestSupport::runAwaitableVoid([]() -> asio::awaitable<void> {
        Server server(co_await asio::this_coro::executor, keyOf(1));
        const auto client = co_await connectTo(server.port, keyOf(2));
        // Awaited before the first CO_ASSERT, which may leave the coroutine and destroy the
        // Server; by then its completion handler has run.
        const auto accepted = co_await server.outcome();
        CO_ASSERT(!(client.has_value()));
        EXPECT_EQ(client.error(), InstanceError::wrongKey());
        CO_ASSERT(!(accepted.has_value()));
        EXPECT_EQ(accepted.error(), InstanceError::wrongKey());
    }());
}

TEST(InstanceConnectionTest, EstablishEndsOnceWithItsFailure) {
    TestSupport::runAwaitableVoid([]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        // A peer that takes the TCP connection (the kernel completes it) but never answers.
        auto silent = InstanceConnection::listen(executor, {asio::ip::make_address("127.0.0.1"), 0}).value();
        auto started = std::chrono::steady_clock::now();
        auto result = co_await connectTo(silent.local_endpoint().port(), keyOf(1), 300ms);
        auto took = std::chrono::steady_clock::now() - started;
        CO_ASSERT(!(result.has_value()));
        EXPECT_EQ(result.error(), InstanceError::timeout());
        // The lower bound shows that the deadline itself ended the attempt, the upper one that it
        // did not hang on.
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 5s);

        // A refused port fails at once, long before its deadline.
        const auto port = TestSupport::freeLoopbackPort();
        started = std::chrono::steady_clock::now();
        // The 30s deadline is far above the 5s bound checked below, so a refusal that was only
        // noticed at the deadline would fail the test.
        result = co_await connectTo(port, keyOf(1), 30s);
        took = std::chrono::steady_clock::now() - started;
        CO_ASSERT(!(result.has_value()));
        EXPECT_EQ(result.error(), InstanceError::unreachable("Connection refused"));
        EXPECT_LT(took, 5s);

        // A name that does not resolve.
        result = co_await attempt(InstanceConnection::establish({"name.invalid", 4000}, keyOf(1), 10s));
        CO_ASSERT(!(result.has_value()));
        // Only the kind is compared, since the resolver's message text differs between systems.
        EXPECT_EQ(result.error().kind, InstanceError::Kind::unreachable);

        // A server side whose peer never starts the handshake.
        auto acceptor = InstanceConnection::listen(executor, {asio::ip::make_address("127.0.0.1"), 0}).value();
        asio::ip::tcp::socket raw(executor);
        // This blocking connect returns before accept() is called, because the kernel completes it
        // from the listen queue. The socket then stays open and silent, so the handshake must end
        // by timeout and not by a close.
        raw.connect(acceptor.local_endpoint());
        auto fd = co_await InstanceConnection::accept(acceptor);
        const auto accepted = co_await attempt(InstanceConnection::establishAccepted(std::move(fd), keyOf(1), 200ms));
        CO_ASSERT(!(accepted.has_value()));
        EXPECT_EQ(accepted.error(), InstanceError::timeout());
    }());
}

TEST(InstanceConnectionTest, PeerClosingEndsReceivesAsClosed) {
    // The last case announces a body of 16 bytes (0x10) but supplies 8: the kind byte and the
    // seven of "partial". Lengths are given explicitly because the strings contain zero bytes.
    const struct {
        const char* what;
        std::string sentBeforeClose;
    } cases[] = {
        {"between frames", ""},
        {"after 2 header bytes", std::string(2, '\0')},
        {"inside a body", std::string("\0\0\0\x10\x01partial", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::runAwaitableVoid([&]() -> asio::awaitable<void> {
            auto [client, server] = co_await connectedPair();
            // The whole frame and the fragment go out in one send, so the client must still
            // deliver the first frame before it reports the close.
            co_await server->sendFrame(InstanceWire::frame(1, "first") + c.sentBeforeClose);
            server->cancel();
            const auto first = co_await client->receiveFrame();
            EXPECT_EQ(first, (Frame{1, "first"}));
            const auto next = co_await attempt(client->receiveFrame());
            CO_ASSERT(!(next.has_value()));
            EXPECT_EQ(next.error(), InstanceError::closed());
            client->cancel();
            // Sending after our own cancel fails the same way.
            co_await pause(20ms);
            const auto sent = co_await attempt(client->sendFrame(InstanceWire::frame(1, "late")));
            CO_ASSERT(!sent.has_value());
            EXPECT_EQ(sent.error(), InstanceError::closed());
        }());
    }
}

TEST(InstanceConnectionTest, BadHeadersFailBeforeAnyBodyByte) {
    // The length is big-endian: 01 00 00 01 is 1 * 2^24 + 1 = 16777217. Zero is refused too, as a
    // frame holds at least its kind byte.
    const struct {
        std::string header;
        std::string error;
    } cases[] = {
        {std::string(4, '\0'), "frame of 0 bytes"},
        {std::string("\x01\x00\x00\x01", 4), "frame of 16777217 bytes"},
    };
    for (const auto& c : cases) {
        TestSupport::runAwaitableVoid([&]() -> asio::awaitable<void> {
            auto [client, server] = co_await connectedPair();
            co_await server->sendFrame(c.header + "next");
            const auto frame = co_await attempt(client->receiveFrame());
            CO_ASSERT(!(frame.has_value()));
            EXPECT_EQ(frame.error(), InstanceError::malformed(c.error));
            // The rejected receive consumed just the four header bytes, so the bytes behind them
            // are still there to read.
            EXPECT_EQ(co_await client->receiveExactly(4), "next");
        }());
    }
}

TEST(InstanceConnectionTest, CancelFromAnotherThreadEndsAWaitingReceive) {
    TestSupport::runAwaitableVoid([]() -> asio::awaitable<void> {
        auto [client, server] = co_await connectedPair();
        const auto executor = co_await asio::this_coro::executor;
        // The receive runs as a task of its own: once it has had a turn of this executor, its
        // read is queued on the connection's strand, which runs the cancel only after it.
        std::optional<std::expected<Frame, InstanceError>> frame;
        // A timer that never expires serves as an event: cancelling it wakes the waiter.
        asio::steady_timer ended(executor, std::chrono::steady_clock::time_point::max());
        asio::co_spawn(
            executor,
            [&]() -> asio::awaitable<void> {
                frame = co_await attempt(client->receiveFrame());
                ended.cancel();
            },
            asio::detached);
        co_await asio::post(executor, asio::use_awaitable);
        // The thread holds its own shared_ptr, so the connection stays alive for the call.
        std::jthread canceller([c = client] { c->cancel(); });
        asio::error_code waited;
        // Cancelling a timer wakes only waits already registered, so nothing may suspend between
        // starting the thread and this line. The wait ends with an error code, which
        // redirect_error stores instead of throwing.
        co_await ended.async_wait(asio::redirect_error(asio::use_awaitable, waited));
        // The outer optional shows that the receive finished, the inner expected that it failed.
        CO_ASSERT(frame.has_value());
        CO_ASSERT(!(frame->has_value()));
        EXPECT_EQ(frame->error(), InstanceError::closed());
    }());
}

TEST(InstanceConnectionTest, ConcurrentSendersKeepFramesWholeAndInOrder) {
    constexpr int perSender = 1000;
    TestSupport::runAwaitableVoid([]() -> asio::awaitable<void> {
        auto [client, server] = co_await connectedPair();
        // Byte 0 holds the sender, bytes 1 to 4 the sequence number, and the rest is pattern; the
        // added 5 guarantees room for that tag. Every 40th payload is 1048580 bytes, the others
        // are small: seq 1 gives 37 + 5 = 42. Seeds never collide, because seq stays below 100000.
        const auto payloadOf = [](int sender, int seq) {
            const size_t size = seq % 40 == 0 ? (1u << 20) - 1 : static_cast<size_t>(seq * 37 % 5000);
            auto payload = pattern(size + 5, static_cast<uint32_t>(sender * 100000 + seq));
            payload[0] = static_cast<char>(sender);
            std::memcpy(payload.data() + 1, &seq, 4);
            return payload;
        };
        std::vector<std::jthread> senders;
        for (int sender = 0; sender < 2; ++sender)
            senders.emplace_back([&, sender, c = client] {
                // Each sender drives its own coroutine on its own thread, so the sendFrame() calls
                // really do overlap on one connection.
                TestSupport::runAwaitableVoid([&]() -> asio::awaitable<void> {
                    for (int seq = 0; seq < perSender; ++seq)
                        co_await c->sendFrame(
                            InstanceWire::frame(static_cast<uint8_t>(1 + seq % 3), payloadOf(sender, seq)));
                }());
            });
        // The next sequence number expected from each sender. Frames of the two may interleave
        // freely, but each sender's own must arrive in order.
        int next[2] = {0, 0};
        for (int i = 0; i < 2 * perSender; ++i) {
            const auto frame = co_await server->receiveFrame();
            CO_ASSERT(frame.payload.size() >= 5u);
            const int sender = frame.payload[0];
            // Checked before sender is used as an index into next.
            CO_ASSERT(sender == 0 || sender == 1);
            int seq = 0;
            std::memcpy(&seq, frame.payload.data() + 1, 4);
            CO_ASSERT(seq == next[sender]);
            ++next[sender];
            EXPECT_EQ(frame.kind, 1 + seq % 3);
            CO_ASSERT(frame.payload == payloadOf(sender, seq));
        }
        // Destroying a jthread joins it. All 2000 frames have been read by now, so no sender is
        // left waiting for the reader.
        senders.clear();
    }());
}

// Links in a /proc fd folder read "socket:[inode]" for sockets. The inode names the socket
// whatever its descriptor number, so sets from different processes can be compared.
std::set<std::string> socketsOf(const std::string& fdFolder) {
    std::set<std::string> sockets;
    for (const auto& entry : std::filesystem::directory_iterator(fdFolder)) {
        // An entry may vanish between listing and reading; the error overload then yields an empty
        // path, which is skipped.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:")) sockets.insert(target);
    }
    return sockets;
}

TEST(InstanceConnectionTest, ChildrenInheritNoSocket) {
    TestSupport::runAwaitableVoid([]() -> asio::awaitable<void> {
        auto [client, server] = co_await connectedPair();
        auto listening = InstanceConnection::listen(co_await asio::this_coro::executor,
                                                    {asio::ip::make_address("127.0.0.1"), 0});
        CO_ASSERT(listening.has_value());
        const auto ours = socketsOf("/proc/self/fd");
        // Client, server and listener are at least three; the test process may hold others.
        EXPECT_GE(ours.size(), 3u);

        auto pipe = UniqueFd::pipe();
        auto child = Process::make();
        child->setExecutable("/bin/sh");
        // $$ is the shell's own pid, so the loop lists the shell's descriptors and not those of
        // each readlink it starts.
        child->setArguments({"-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done"});
        child->setStandardOutput(Stdio::descriptor(std::move(pipe->writeEnd)));
        CO_ASSERT(child->launch());
        // Read before waiting: a child blocked on a full pipe would never exit.
        const auto listing = readToEnd(pipe->readEnd.get());
        child->waitUntilExit();
        // The child's standard output is the pipe, so it must be listed. Without this check an
        // empty listing would pass the loop below.
        EXPECT_NE(listing.find("pipe:"), std::string::npos) << listing;
        for (const auto& socket : ours)
            EXPECT_EQ(listing.find(socket), std::string::npos) << socket << " in\n" << listing;
    }());
}

}  // namespace

}  // namespace instance_connection_test

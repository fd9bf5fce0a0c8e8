// ctest-labels: threaded
// OpenSSL's own s_server and s_client as the other end of an instance connection: with the
// same pre-shared key and suite, frames pass byte for byte in both directions; another key,
// another suite or TLS 1.3 only are refused with the errors people are shown.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>

#include "Support/AwaitSupport.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceWire.hpp"
#include "Support/PeerProcess.hpp"
#include "Platform/HexText.hpp"
#include "Platform/Process.hpp"
#include "Support/TestSupport.hpp"

namespace instance_connection_peer_test {

// GoogleTest's ASSERT macros leave by a plain return, which a coroutine may not contain; this one
// records the failure and leaves by co_return. Only the coroutine ends: code after
// runAwaitableVoid in the test still runs.
#define CO_ASSERT(condition)                    \
    if (!(condition)) {                         \
        ADD_FAILURE() << "failed: " #condition; \
        co_return;                              \
    }

namespace {

using namespace std::chrono_literals;
using Frame = InstanceConnection::Frame;

const char* const openssl = "/usr/bin/openssl";

// All bytes of the secret get the same value, so two fills that differ, such as 0x5a and 0x5b,
// make two different keys.
InstanceKey keyOf(uint8_t fill) {
    InstanceKey key;
    key.secret.fill(fill);
    return key;
}

// openssl takes its -psk value as hex digits. What both ends must share is the result of
// preSharedKey, not the raw secret of the InstanceKey.
std::string pskHex(const InstanceKey& key) { return HexText::lowerDigits(preSharedKey(key)); }

// Turns a thrown InstanceError into a value, so that a test can check for it with CO_ASSERT or
// look at its kind. Any other exception passes through. The awaitable is taken by value and so
// lives in this coroutine's frame while it is awaited.
template <class T>
asio::awaitable<std::expected<T, InstanceError>> attempt(asio::awaitable<T> work) {
    try {
        co_return co_await std::move(work);
    } catch (const InstanceError& error) {
        co_return std::unexpected(error);
    }
}

/// openssl with its standard input fed by the test and its output kept in files.
class OpenSSLPeer {
public:
    // The output file names are fixed, so two peers in one directory would write to the same
    // files; each connection tried here gets its own TempDir.
    OpenSSLPeer(const TestSupport::TempDir& dir, std::vector<std::string> arguments)
        : out_(dir.file("openssl.out")), err_(dir.file("openssl.err")) {
        auto in = UniqueFd::pipe();
        // The write end is kept as long as the peer lives: openssl would read end of file on its
        // input as soon as the last write end closed.
        input_ = std::move(in->writeEnd);
        process_ = Process::make();
        process_->setExecutable(openssl);
        process_->setArguments(std::move(arguments));
        process_->setStandardInput(Stdio::descriptor(std::move(in->readEnd)));
        process_->setStandardOutput(
            Stdio::descriptor(UniqueFd(::open(out_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600))));
        process_->setStandardError(
            Stdio::descriptor(UniqueFd(::open(err_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600))));
        // A fatal GoogleTest assertion cannot be used in a constructor, so the outcome is kept for
        // the test to check through launched().
        launched_ = process_->launch().has_value();
    }
    // Waiting for the exit matters because the TempDir is declared before the peer and so is
    // destroyed after it: openssl has ended by the time its output files go.
    ~OpenSSLPeer() {
        input_.reset();
        process_->terminate();
        process_->waitUntilExit();
    }
    bool launched() const { return launched_; }
    void send(std::string_view bytes) { TestSupport::writeBytes(input_.get(), bytes); }
    /// What the peer printed once it holds at least `size` bytes (or 10 s passed).
    std::string output(size_t size) const {
        // The whole file is read again on each try. After the time limit the shorter text is
        // returned, so the caller's comparison fails instead of hanging; bytes beyond the expected
        // size are returned too and also fail it.
        std::string text;
        TestSupport::eventually([&] { return (text = TestSupport::readFile(out_)).size() >= size; });
        return text;
    }
    std::string errors() const { return TestSupport::readFile(err_); }

private:
    std::string out_, err_;
    UniqueFd input_;
    std::shared_ptr<Process> process_;
    bool launched_ = false;
};

// Without a certificate the server can only authenticate by the pre-shared key. With -quiet it
// prints no session details, which would otherwise mix with the frame bytes that output() returns.
// The protocol options come last and are what the cases vary.
std::vector<std::string> serverArguments(uint16_t port, const std::string& psk, std::vector<std::string> protocol) {
    std::vector<std::string> args = {
        "s_server",      "-nocert",           "-psk",    psk,
        "-psk_identity", "lumivane-instance", "-accept", "127.0.0.1:" + std::to_string(port),
        "-quiet"};
    args.insert(args.end(), protocol.begin(), protocol.end());
    return args;
}

// A launched process has not necessarily bound its port yet. Connecting too early would fail for a
// reason that has nothing to do with the key, suite or version under test.
void waitUntilListening(uint16_t port) {
    TestSupport::eventually([&] { return TestSupport::acceptsOnLoopback(port); });
}

// The payloads cover plain text, one far above the 16,384 bytes a TLS record holds (200,000 bytes
// need at least 13), an empty one, and one with a zero byte, a line feed and 0xff.
std::vector<Frame> sampleFrames() {
    std::string big(200'000, '\0');
    // 251 is prime, so the pattern runs through 0 to 250 and repeats only after 251 bytes: 0, 131,
    // 11 (262 - 251), and so on. A lost or swapped block of a power-of-two size therefore shows.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    // The explicit length 4 keeps the bytes after the zero; without it the string would end after
    // Q.
    return {{1, R"({"id":1,"op":"hello","v":1})"}, {2, big}, {3, ""}, {1, std::string("Q\0\n\xff", 4)}};
}

std::string wireOf(const std::vector<Frame>& frames) {
    std::string bytes;
    for (const auto& f : frames) bytes += InstanceWire::frame(f.kind, f.payload);
    return bytes;
}

TEST(InstanceConnectionPeerTest, OurClientAndOpenSSLServerPassFramesExactly) {
    TestSupport::TempDir dir;
    const auto key = keyOf(0x5a);
    const uint16_t port = TestSupport::freeLoopbackPort();
    OpenSSLPeer server(dir, serverArguments(port, pskHex(key), {"-tls1_2", "-cipher", InstanceConnection::cipherName}));
    ASSERT_TRUE(server.launched());
    waitUntilListening(port);
    TestSupport::runAwaitableVoid([&]() -> asio::awaitable<void> {
        auto connection = co_await attempt(InstanceConnection::establish({"127.0.0.1", port}, key, 10s));
        CO_ASSERT(connection.has_value());
        // The server was started with cipherName as its only TLS 1.2 suite, so this number must be
        // that suite's.
        EXPECT_EQ((*connection)->negotiatedSuite(), 0xCCAC);
        const auto frames = sampleFrames();
        for (const auto& f : frames) {
            auto bytes = InstanceWire::frame(f.kind, f.payload);
            co_await (*connection)->sendFrame(std::move(bytes));
        }
        const auto wire = wireOf(frames);
        // Compared inside EXPECT_TRUE so that a mismatch prints openssl's errors rather than two
        // binary strings of over 200,000 bytes.
        EXPECT_TRUE(server.output(wire.size()) == wire) << server.errors();

        // The frames are written as one run of bytes, so receiveFrame has to find each boundary
        // itself, also around the empty payload.
        server.send(wire);
        for (const auto& f : frames) {
            const auto got = co_await attempt((*connection)->receiveFrame());
            CO_ASSERT(got.has_value());
            EXPECT_EQ(got->kind, f.kind);
            EXPECT_TRUE(got->payload == f.payload);
        }
        (*connection)->cancel();
    }());
}

TEST(InstanceConnectionPeerTest, OpenSSLServersWeCannotTalkTo) {
    const auto key = keyOf(0x5a);
    // Our side keeps the same key throughout, and each case changes one thing at the server. With
    // another key the suite still matches, so the failure is about the key; in the other two the
    // key matches but no common suite or version exists.
    const struct {
        const char* what;
        std::string psk;
        std::vector<std::string> protocol;
        InstanceError::Kind expected;
    } cases[] = {
        {"another key",
         pskHex(keyOf(0x5b)),
         {"-tls1_2", "-cipher", InstanceConnection::cipherName},
         InstanceError::Kind::wrongKey},
        {"only another suite",
         pskHex(key),
         {"-tls1_2", "-cipher", "ECDHE-PSK-AES128-CBC-SHA256"},
         InstanceError::Kind::unreachable},
        {"only TLS 1.3", pskHex(key), {"-tls1_3"}, InstanceError::Kind::unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDir dir;
        const uint16_t port = TestSupport::freeLoopbackPort();
        OpenSSLPeer server(dir, serverArguments(port, c.psk, c.protocol));
        ASSERT_TRUE(server.launched());
        waitUntilListening(port);
        const auto result = TestSupport::runAwaitable(
            attempt(InstanceConnection::establish({"127.0.0.1", port}, key, 10s)));
        ASSERT_FALSE(result.has_value()) << server.errors();
        EXPECT_EQ(result.error().kind, c.expected) << result.error().shown();
    }
}

TEST(InstanceConnectionPeerTest, OpenSSLClientAndOurServerPassFramesExactly) {
    const auto key = keyOf(0x77);
    for (const bool sameKey : {true, false}) {
        SCOPED_TRACE(sameKey ? "same key" : "another key");
        TestSupport::TempDir dir;
        TestSupport::runAwaitableVoid([&]() -> asio::awaitable<void> {
            // Port 0 lets the system choose. The socket already listens before s_client starts, so
            // no waiting is needed here: an early connection queues until accept.
            auto acceptor = InstanceConnection::listen(co_await asio::this_coro::executor,
                                                       {asio::ip::make_address("127.0.0.1"), 0});
            CO_ASSERT(acceptor.has_value());
            const auto port = acceptor->local_endpoint().port();
            OpenSSLPeer client(dir, {"s_client", "-tls1_2", "-cipher", InstanceConnection::cipherName, "-psk",
                                     pskHex(sameKey ? key : keyOf(0x78)), "-psk_identity", "lumivane-instance",
                                     "-connect", "127.0.0.1:" + std::to_string(port), "-quiet"});
            CO_ASSERT(client.launched());
            auto fd = co_await InstanceConnection::accept(*acceptor);
            auto connection = co_await attempt(InstanceConnection::establishAccepted(std::move(fd), key, 10s));
            // Here our side is the server and has to recognise the wrong key itself. Leaving now
            // also destroys the client, which ends its process.
            if (!sameKey) {
                CO_ASSERT(!connection.has_value());
                EXPECT_EQ(connection.error(), InstanceError::wrongKey());
                co_return;
            }
            CO_ASSERT(connection.has_value());
            const auto frames = sampleFrames();
            const auto wire = wireOf(frames);
            client.send(wire);
            for (const auto& f : frames) {
                const auto got = co_await attempt((*connection)->receiveFrame());
                CO_ASSERT(got.has_value());
                EXPECT_EQ(got->kind, f.kind);
                EXPECT_TRUE(got->payload == f.payload);
            }
            for (const auto& f : frames) {
                auto bytes = InstanceWire::frame(f.kind, f.payload);
                co_await (*connection)->sendFrame(std::move(bytes));
            }
            EXPECT_TRUE(client.output(wire.size()) == wire) << client.errors();
            (*connection)->cancel();
        }());
    }
}

}  // namespace

}  // namespace instance_connection_peer_test
#undef CO_ASSERT

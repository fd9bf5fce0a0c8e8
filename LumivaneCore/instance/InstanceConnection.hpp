#pragma once
// One encrypted instance connection: TLS 1.2 with the instance key's pre-shared key over TCP,
// the only suite ECDHE-PSK-CHACHA20-POLY1305 (0xCCAC), no certificate. Possession of the same
// key is the only authentication, in both directions. Every operation runs on the connection's
// own strand of the utility pool; callers await it from any executor. Failures throw
// InstanceError.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceError.hpp"
#include "instance/InstanceKey.hpp"
#include "Platform/UniqueFd.hpp"

class InstanceConnection : public std::enable_shared_from_this<InstanceConnection> {
public:
    using Clock = std::chrono::steady_clock;
    using Strand = asio::strand<asio::thread_pool::executor_type>;

    struct Frame {
        uint8_t kind = 0;
        std::string payload;
        bool operator==(const Frame&) const = default;
    };

    /// TLS_ECDHE_PSK_WITH_CHACHA20_POLY1305_SHA256, the one suite either end offers or accepts.
    static constexpr uint16_t cipherSuite = 0xCCAC;
    static constexpr const char* cipherName = "ECDHE-PSK-CHACHA20-POLY1305";

    /// Resolves `to`, connects and completes the handshake, all under one deadline. Throws
    /// timeout when the deadline passes first, wrongKey when the peer holds another key,
    /// unreachable (with the reason) for a refused or failed connection or another suite.
    static asio::awaitable<std::shared_ptr<InstanceConnection>> establish(InstanceEndpoint::Address to, InstanceKey key,
                                                                          Clock::duration timeout);
    /// The instance side: completes the handshake on an accepted socket (from `accept`). Accepts
    /// only our pre-shared-key identity.
    static asio::awaitable<std::shared_ptr<InstanceConnection>> establishAccepted(UniqueFd socket, InstanceKey key,
                                                                                  Clock::duration timeout);

    /// A listening TCP socket on `at` (port 0: any free port), close-on-exec.
    static std::expected<asio::ip::tcp::acceptor, InstanceError> listen(const asio::any_io_executor& executor,
                                                                        const asio::ip::tcp::endpoint& at);
    /// The next connection on `acceptor`, close-on-exec. Throws listen(<reason>) when accepting fails.
    static asio::awaitable<UniqueFd> accept(asio::ip::tcp::acceptor& acceptor);

    ~InstanceConnection();
    InstanceConnection(const InstanceConnection&) = delete;
    InstanceConnection& operator=(const InstanceConnection&) = delete;

    /// Sends one whole frame. Frames from any number of callers go out one at a time, each
    /// whole, in the order of the calls.
    asio::awaitable<void> sendFrame(std::string frame);
    /// Exactly `count` bytes; closed when the peer ends the stream first. One reader at a time.
    asio::awaitable<std::string> receiveExactly(size_t count);
    /// The next frame. Its length is checked before any body byte is read (malformed otherwise),
    /// and the body grows as its bytes arrive. One reader at a time.
    asio::awaitable<Frame> receiveFrame();

    /// Closes the connection; waiting and later operations fail with closed. Safe from any thread.
    void cancel();

    const Strand& strand() const { return strand_; }
    /// The negotiated suite's number (0 before the handshake).
    uint16_t negotiatedSuite() const;

    /// How a network or TLS failure surfaces: the ends of a stream as closed, a record that
    /// does not decrypt (or the peer's alert saying so) as wrongKey, the rest as unreachable.
    static InstanceError instanceError(const std::error_code& error);

private:
    enum class Role { client, server };
    struct Deadline;

    InstanceConnection(Role role, const InstanceKey& key);
    static asio::ssl::context makeContext(Role role, const std::array<uint8_t, 32>& psk);
    asio::awaitable<void> connectOnStrand(std::string host, uint16_t port, Clock::duration timeout);
    asio::awaitable<void> acceptOnStrand(UniqueFd socket, Clock::duration timeout);
    asio::awaitable<void> handshake(std::shared_ptr<Deadline> deadline);
    std::shared_ptr<Deadline> startDeadline(Clock::duration timeout);
    asio::awaitable<void> secureUnder(std::shared_ptr<Deadline> deadline, asio::awaitable<void> opening);
    asio::awaitable<void> connectSocket(std::string host, uint16_t port, std::shared_ptr<Deadline> deadline);
    asio::awaitable<void> adoptSocket(UniqueFd socket);
    asio::awaitable<void> sendOnStrand(std::string frame);
    asio::awaitable<std::string> receiveOnStrand(size_t count);
    asio::awaitable<Frame> receiveFrameOnStrand();
    void configureSocket();
    void closeOnStrand();

    Role role_;
    std::array<uint8_t, 32> psk_;
    Strand strand_;
    asio::ssl::context context_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    // Sends take numbered turns; whoever finishes a write wakes the others through this timer.
    asio::steady_timer sendTurn_;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    bool cancelled_ = false;
};

#pragma once
// The instance side of the instance protocol: makes a serving program's capture reachable by
// viewers. Listens with TLS-PSK (the instance key's pre-shared key), screens connections (at
// most 16 in their handshake, 5 s each, at most 32 viewers), answers requests and streams rows
// (a ViewerSession for each admitted viewer).
// It never touches the capture: everything it reports or changes goes through its Handlers.
//
// Scope: loopback only listens on 127.0.0.1 and ::1 (same port) and closes any other peer at
// once; network listens on the dual-stack "::". The DNS-SD announcement (InstanceAnnouncement)
// goes through a DnsSd publisher, apart from the socket: losing it withdraws the service but keeps the socket and its
// port, and it is tried again 30 s later unless the daemon refused permission.
//
// Admission: sixteen connections may be in their handshake at once. When all sixteen slots are
// taken the accept loops stop accepting (newcomers wait in the kernel's queue) until the oldest
// handshake has had its grace; the next one accepted then displaces it. A viewer past the limit
// of 32 is told so in the reply to its first request, then closed. Out of descriptors, the loops
// pause and try again: the socket and its port stay, and so do the viewers that know them.
//
// Threads: all state lives on one strand of UtilityPool::shared(); timers wait on the clock's
// timer thread and hand their steps to the strand; timers and publisher callbacks hold the
// listener (or its announcement) weakly, connection tasks strongly. Each connection runs on its own
// strand (viewers encrypt in parallel); its request loop and its row stream share the
// connection's one send queue, so frames never interleave.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "Platform/DnsSd.hpp"
#include "Platform/Timekeeper.hpp"
#include "Platform/UniqueFd.hpp"
#include "instance/InstanceAnnouncement.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceError.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceStatus.hpp"
#include "instance/InstanceStore.hpp"
#include "instance/InstanceWire.hpp"

class InstanceListener : public std::enable_shared_from_this<InstanceListener> {
public:
    using Strand = asio::strand<asio::thread_pool::executor_type>;
    using Clock = std::chrono::steady_clock;

    struct Options {
        /// True: other computers may connect; false: loopback only.
        bool network = false;
        /// 0: any free port, chosen anew at every opening.
        uint16_t port = 0;
        /// Publish the service by DNS-SD.
        bool announce = false;
    };

    /// What the serving program supplies. The four awaitables are awaited from connection
    /// tasks, on any thread; `watching` runs on the listener's strand with the number of
    /// running row streams after every change, and must return quickly.
    struct Handlers {
        std::function<asio::awaitable<InstanceStatus>()> status;
        std::function<asio::awaitable<InstanceStatus>()> stopCapture;
        std::function<asio::awaitable<void>()> quit;
        std::function<asio::awaitable<std::optional<InstanceStore>>()> store;
        std::function<void(int64_t)> watching;
        /// Optional: the port the listener now listens on, after each opening, and none once it
        /// has closed; on the listener's strand, and must return quickly.
        std::function<void(std::optional<uint16_t>)> listening;
    };

    /// The listener's delays; tests shorten them.
    struct Timing {
        /// After a failure: reopen; after a lost announcement: announce again.
        Clock::duration reopenDelay = std::chrono::seconds(30);
        /// How long after listening an unconfirmed announcement is reported.
        Clock::duration announcementCheck = std::chrono::seconds(10);
        Clock::duration handshakeTimeout = std::chrono::seconds(5);
        /// After a "quit" reply, the longest wait for the viewer to close before quitting.
        Clock::duration quitWait = std::chrono::seconds(1);
        /// How long the oldest of a full set of handshakes is kept before a newcomer displaces it.
        Clock::duration handshakeGrace = std::chrono::milliseconds(250);
        /// Out of descriptors (or memory) for a new connection: how long accepting pauses before
        /// it tries again, on the same socket and port. Waited on the listener's own strand, not
        /// on `clock`, whose timer thread may need the very descriptors that are lacking.
        Clock::duration acceptPause = std::chrono::milliseconds(100);
        /// Waits for every delay above; it must outlive the listener. Its steps run on the
        /// listener's strand, except the quit wait's, which only cancels a connection.
        Timekeeper* clock = &Timekeeper::system();
    };

    /// Connections in their handshake at once, and admitted viewers.
    static constexpr size_t maxWaiting = 16;
    static constexpr size_t maxViewers = 32;
    /// The reply to the first request of a viewer refused for the viewer limit, before it is closed.
    static std::string fullText();

    /// "Lumivane " and 8 upper-case hexadecimal digits from the system's random source.
    static std::string newName();

    /// Opens nothing. `publisher` is the DNS-SD to announce through (the system's when null);
    /// it must outlive the listener.
    static std::shared_ptr<InstanceListener> make(std::string name, InstanceKey key, Options options, Handlers handlers,
                                                  Timing timing, DnsSd* publisher = nullptr);
    static std::shared_ptr<InstanceListener> make(std::string name, InstanceKey key, Options options,
                                                  Handlers handlers);

    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    /// Opens the listener and returns its port once it listens. Throws listen("already started")
    /// for a second call (also after stop), listen(<reason>) when it cannot listen (it keeps
    /// trying every reopenDelay all the same), closed when stop() comes first. The request is
    /// handed to the strand when start() is called, not when the result is awaited.
    asio::awaitable<uint16_t> start();
    /// The port it listens on now, if any. Waits for the strand: never call it from there.
    std::optional<uint16_t> port() const;
    /// Closes the listener and every connection; running streams end. Returns at once.
    void stop();

    const std::string& name() const { return name_; }
    /// The strand that owns the listener's state (where `watching` runs).
    const Strand& strand() const { return strand_; }

private:
    struct Peer;
    struct Starting;
    struct Socket;

    InstanceListener(std::string name, InstanceKey key, Options options, Handlers handlers, Timing timing,
                     DnsSd& publisher);

    // Lifecycle, on the strand.
    void beginStart(std::shared_ptr<Starting> starting);
    void open();
    void ready(uint64_t generation, uint16_t port);
    void fail(const std::string& reason);
    void closeListener();
    void reopen();
    void stopOnStrand();
    void finishStarting(std::expected<uint16_t, InstanceError> result);
    void after(Clock::duration delay, std::function<void(InstanceListener&)> action);

    // Admission, on the strand.
    static asio::awaitable<void> acceptLoop(std::weak_ptr<InstanceListener> weak, std::shared_ptr<Socket> socket,
                                            uint64_t generation);
    size_t connectionLimit();
    void updateConnectionLimit();
    void accept(UniqueFd fd);
    void cancelPeer(Peer& peer);
    enum class Admission { admitted, full, dropped };
    Admission admitOnStrand(const std::shared_ptr<Peer>& peer, const std::shared_ptr<InstanceConnection>& connection);
    /// Accepting failed for want of descriptors or memory: logs it once, and returns the timer
    /// that ends the pause.
    std::shared_ptr<asio::steady_timer> pauseAccepting(int error);
    void forget(const std::shared_ptr<Peer>& peer);
    void addWatchers(int64_t delta);

    // A connection's task, on its own strand: the handshake and admission, then the viewer's
    // session (ViewerSession).
    static asio::awaitable<void> runConnection(std::shared_ptr<InstanceListener> self, std::shared_ptr<Peer> peer,
                                               UniqueFd fd);
    asio::awaitable<void> serve(std::shared_ptr<Peer> peer, UniqueFd fd);
    asio::awaitable<Admission> admit(std::shared_ptr<Peer> peer, std::shared_ptr<InstanceConnection> connection);

    const std::string name_;
    const InstanceKey key_;
    const Options options_;
    const Handlers handlers_;
    const Timing timing_;
    Strand strand_;

    // On the strand only.
    std::vector<std::shared_ptr<Socket>> sockets_;  ///< the open listener: one or two sockets
    uint64_t generation_ = 0;                       ///< which opening is current
    std::optional<uint16_t> listeningPort_;
    std::shared_ptr<InstanceAnnouncement> announcement_;
    std::deque<std::shared_ptr<Peer>> waiting_;  ///< in their handshake, oldest first
    std::map<uint64_t, std::shared_ptr<Peer>> viewers_;
    uint64_t nextPeer_ = 0;
    int64_t watchers_ = 0;
    std::shared_ptr<Starting> starting_;
    bool stopped_ = false;
    bool startedOnce_ = false;
    Timekeeper::Pending limitCheck_;                 ///< rechecks a full set of handshakes
    std::shared_ptr<asio::steady_timer> limitWake_;  ///< accept loops held back wait on it
    bool shortOfDescriptors_ = false;                ///< accepting pauses for want of them
};

#pragma once
// Two hosts for DNS-SD tests, A and B, each a network and mount namespace of its own (inside a
// user namespace when the test does not run as root) with lo up, one veth pair between them
// with private addresses, a tmpfs on /run, its own system bus (a dbus-daemon with the test's
// configuration, its socket in the test's folder) and its own avahi-daemon that sees only lo
// and the veth. No multicast ever reaches the machine's own interfaces.
//
// Programs run inside a host through nsenter. This process reaches a host's daemon through
// its bus: DBUS_SYSTEM_BUS_ADDRESS names A's bus while the hosts live. (libdbus reads that
// variable once per process, so the bus sockets keep one path per process: hosts made one
// after the other in one test program are reached the same way.)
//
// Every process of the hosts dies with the test program (a parent-death signal), so a crashed
// test leaves no daemon or namespace behind.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

namespace TestSupport {

class MdnsHosts {
public:
    struct Host {
        std::string label;      ///< "a" or "b"
        std::string hostName;   ///< the avahi host name, "lumivane-a"
        std::string interface;  ///< the veth's name inside the host
        std::string ipv4;       ///< the veth's IPv4 address
        std::string folder;     ///< configuration, bus socket and logs
        std::string busAddress;
    };

    /// Why this machine cannot make the hosts (no network or user namespaces), or nothing
    /// when it can. Tests skip with this reason.
    static std::optional<std::string> unavailable();

    /// Makes both hosts and waits until both daemons run. Throws std::runtime_error naming
    /// the failed step and its output (a missing avahi-daemon is a failure, not a skip).
    MdnsHosts();
    ~MdnsHosts();
    MdnsHosts(const MdnsHosts&) = delete;
    MdnsHosts& operator=(const MdnsHosts&) = delete;

    const Host& a() const { return a_.host; }
    const Host& b() const { return b_.host; }

    /// `argv` as a command line that runs inside `host`, with its bus as the system bus.
    std::vector<std::string> inside(const Host& host, const std::vector<std::string>& argv) const;
    /// Runs `argv` inside `host` to its end (killed after `patience`); its exit code, or -1.
    int run(const Host& host, const std::vector<std::string>& argv, std::string& output,
            std::chrono::milliseconds patience = std::chrono::seconds(20)) const;
    /// Starts `argv` inside `host`; it ends with the returned object. Its output is appended
    /// to `outputFile`.
    std::unique_ptr<PeerProcess> start(const Host& host, const std::vector<std::string>& argv,
                                       const std::string& outputFile) const;

    /// Stops the host's avahi-daemon (SIGTERM, as a system stop does) and starts it again.
    void stopAvahi(const Host& host);
    void startAvahi(const Host& host);

    /// Moves the calling thread into the host's network namespace (threads it starts later
    /// follow it); the reason in words when that cannot be done here (it needs root).
    std::optional<std::string> enterNetwork(const Host& host) const;

    /// The veth's interface index and its IPv6 link-local address, inside the host.
    int interfaceIndex(const Host& host) const;
    std::string linkLocalAddress(const Host& host) const;

private:
    struct Node {
        Host host;
        std::unique_ptr<PeerProcess> holder;
        std::unique_ptr<PeerProcess> bus;
        std::unique_ptr<PeerProcess> avahi;
    };
    Node& node(const Host& host);
    void makeHolder(Node& n);
    void startBus(Node& n);
    void startAvahi(Node& n);
    std::vector<std::string> enter(const Node& n) const;
    void runOrThrow(const Node& n, const std::string& step, const std::string& script);

    bool root_ = true;
    std::string folder_;
    std::unique_ptr<PeerProcess> userNamespace_;
    Node a_;
    Node b_;
    std::unique_ptr<ScopedEnv> busEnv_;
};

}  // namespace TestSupport

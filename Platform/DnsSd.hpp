#pragma once
// DNS service discovery: browse for services, resolve one to an address, publish one. The
// system's implementation talks to avahi-daemon through the Avahi client library (AvahiDnsSd);
// tests put an in-process fake in its place. Every callback runs on the executor the caller
// gives (a strand, usually), never on the library's own thread, and no callback starts after
// the caller has dropped the operation's handle.
//
// Numbers are Avahi's: interface indexes as the daemon sees them (-1: any interface), error
// codes from avahi-common/error.h (negative; 0 is success).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

class DnsSd {
public:
    static constexpr int anyInterface = -1;
    enum class Protocol { any, ipv4, ipv6 };

    /// A failure with Avahi's error number and its text.
    struct Error {
        int code = 0;
        std::string text;
        bool operator==(const Error&) const = default;
    };
    /// Avahi's text for an error number.
    static std::string errorText(int code);
    static Error error(int code) { return Error{code, errorText(code)}; }

    // Avahi error numbers that callers tell apart.
    static constexpr int errorTimeout = -15;
    static constexpr int errorAccessDenied = -20;
    static constexpr int errorDisconnected = -23;
    static constexpr int errorNoDaemon = -26;
    static constexpr int errorNotPermitted = -50;

    struct BrowseRequest {
        int interface = anyInterface;
        Protocol protocol = Protocol::any;
        std::string type;
        std::string domain;
    };
    /// One browser event. Avahi has no "more coming" flag: `allForNow` says that the replies
    /// of the moment have all been delivered.
    struct BrowseReply {
        enum class Event { added, removed, allForNow, cacheExhausted, failed };
        Event event = Event::added;
        int interface = anyInterface;
        Protocol protocol = Protocol::any;
        std::string name;
        std::string type;
        std::string domain;
        /// Published by this machine (only set on `added`; Avahi does not say it on removal).
        bool local = false;
        /// `failed`: the error number.
        int error = 0;
        bool operator==(const BrowseReply&) const = default;
    };

    struct ResolveRequest {
        int interface = anyInterface;
        Protocol protocol = Protocol::any;
        std::string name;
        std::string type;
        std::string domain;
        /// The address family wanted.
        Protocol addressProtocol = Protocol::any;
    };
    struct ResolveReply {
        /// False: `error` says why.
        bool found = false;
        int error = 0;
        int interface = anyInterface;
        std::string hostName;
        /// Address text, empty when the daemon gave none; a link-local IPv6 address carries
        /// its scope as "%<interface index>".
        std::string address;
        uint16_t port = 0;
        std::vector<std::string> txt;
        bool operator==(const ResolveReply&) const = default;
    };

    struct PublishRequest {
        std::string name;
        std::string type;
        uint16_t port = 0;
        std::vector<std::string> txt;
    };
    struct PublishEvents {
        /// The service is established under this name (another name after a collision).
        std::function<void(const std::string& name)> added;
        /// The publication failed for good; the handle may be dropped.
        std::function<void(const Error&)> failed;
    };

    /// A running browse, resolve or publication. Dropping it stops the operation (a
    /// publication is withdrawn).
    class Handle {
    public:
        virtual ~Handle() = default;
    };
    using Started = std::expected<std::unique_ptr<Handle>, Error>;

    virtual ~DnsSd() = default;

    /// Replies that arrive while earlier ones still wait for `executor` are handed over in
    /// the same turn, in order.
    virtual Started browse(const BrowseRequest& request, asio::any_io_executor executor,
                           std::function<void(const BrowseReply&)> onReply) = 0;
    /// Reports the first answer (found or failed) and nothing after it.
    virtual Started resolve(const ResolveRequest& request, asio::any_io_executor executor,
                            std::function<void(const ResolveReply&)> onReply) = 0;
    /// Publishes on every interface in the default domain. A name taken by another service
    /// is replaced by Avahi's alternative name and published again.
    virtual Started publish(const PublishRequest& request, asio::any_io_executor executor, PublishEvents events) = 0;

    /// The process's one client of the system's avahi-daemon (reached through the system bus,
    /// DBUS_SYSTEM_BUS_ADDRESS when set).
    static DnsSd& system();
};

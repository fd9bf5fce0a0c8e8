#pragma once
// The DNS-SD announcement of a listening instance: publishes its name, service type, port and
// protocol version while it listens. An announcement the daemon has not confirmed in time is
// reported; a lost one is withdrawn (the socket and its port stay) and tried again later, unless
// the daemon refused permission. Lives on the listener's strand: every call comes from there, and
// its timers and the publisher's callbacks hold it weakly and step there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "Platform/DnsSd.hpp"
#include "Platform/Timekeeper.hpp"

class InstanceAnnouncement : public std::enable_shared_from_this<InstanceAnnouncement> {
public:
    using Strand = asio::strand<asio::thread_pool::executor_type>;

    struct Timing {
        /// After a lost announcement: announce again.
        Timekeeper::Duration retryDelay = std::chrono::seconds(30);
        /// How long after listening an unconfirmed announcement is reported.
        Timekeeper::Duration check = std::chrono::seconds(10);
        /// Waits for both; it must outlive the announcement.
        Timekeeper* clock = &Timekeeper::system();
    };

    /// Nothing is published or checked unless `wanted`. `publisher` must outlive the announcement.
    static std::shared_ptr<InstanceAnnouncement> make(std::string name, bool wanted, DnsSd& publisher,
                                                      const Strand& strand, Timing timing);

    /// The listener listens on `port`: the service is published, unless announcing was given up.
    void listening(uint16_t port);
    /// The listener closed: the service is withdrawn.
    void closed();
    /// The listener stopped for good: no retry or check follows.
    void stop() { stopped_ = true; }

private:
    InstanceAnnouncement(std::string name, bool wanted, DnsSd& publisher, const Strand& strand, Timing timing);

    void publish();
    void withdraw();
    void announcedAs(uint64_t publication, const std::string& registered);
    void drop(uint64_t publication, int code);
    void retry();
    void warnIfNotAnnounced(uint64_t publication);
    void after(Timekeeper::Duration delay, std::function<void(InstanceAnnouncement&)> action);

    const std::string name_;
    const bool wanted_;
    DnsSd& publisher_;
    Strand strand_;
    const Timing timing_;

    std::optional<uint16_t> port_;  ///< while the listener listens
    bool stopped_ = false;
    bool announcing_;         ///< wanted and not given up
    bool announced_ = false;  ///< the daemon confirmed the current publication
    std::unique_ptr<DnsSd::Handle> publication_;
    uint64_t publicationId_ = 0;  ///< which publication is current
};

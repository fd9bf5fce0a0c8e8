/*
 * Publishes a listening instance over DNS-SD, with one publication current at a time. The listener
 * reports its port and its closing; the publisher's callbacks and the check timer carry the id of
 * the publication they belong to and do nothing once that id is outdated. A failure withdraws the
 * publication and, unless permission was refused, schedules a retry on whatever port is then
 * stored.
 */
#include "instance/InstanceAnnouncement.hpp"

#include "diagnostics/AppLog.hpp"
#include "instance/InstanceWire.hpp"

std::shared_ptr<InstanceAnnouncement> InstanceAnnouncement::make(std::string name, bool wanted, DnsSd& publisher,
                                                                 const Strand& strand, Timing timing) {
    // The constructor is private, so std::make_shared cannot reach it; shared ownership must exist
    // before weak_from_this() is used.
    return std::shared_ptr<InstanceAnnouncement>(
        new InstanceAnnouncement(std::move(name), wanted, publisher, strand, timing));
}

InstanceAnnouncement::InstanceAnnouncement(std::string name, bool wanted, DnsSd& publisher, const Strand& strand,
                                           Timing timing)
    : name_(std::move(name)),
      wanted_(wanted),
      publisher_(publisher),
      strand_(strand),
      timing_(timing),
      announcing_(wanted) {}

void InstanceAnnouncement::listening(uint16_t port) {
    // Stored even while announcing is given up, because a later retry reads the port from here.
    port_ = port;
    if (announcing_) publish();
}

void InstanceAnnouncement::closed() {
    // With no port, a retry that fires while closed publishes nothing but sets `announcing_`
    // again, so the next listening() publishes at once.
    port_.reset();
    withdraw();
}

void InstanceAnnouncement::after(Timekeeper::Duration delay, std::function<void(InstanceAnnouncement&)> action) {
    timing_.clock->after(delay, strand_, [weak = weak_from_this(), action = std::move(action)] {
        if (auto self = weak.lock()) action(*self);
    });
}

void InstanceAnnouncement::publish() {
    if (!port_) return;
    // Taken before the request so that the callbacks can capture it. If this is 1 and withdraw()
    // moves the counter to 2, a late reply for 1 is ignored.
    const uint64_t id = ++publicationId_;
    DnsSd::PublishRequest request;
    request.name = name_;
    request.type = std::string(InstanceWire::serviceType);
    request.port = *port_;
    request.txt = {"v=" + std::to_string(InstanceWire::version)};
    DnsSd::PublishEvents events;
    events.added = [weak = weak_from_this(), id](const std::string& registered) {
        if (auto self = weak.lock()) self->announcedAs(id, registered);
    };
    events.failed = [weak = weak_from_this(), id](const DnsSd::Error& error) {
        if (auto self = weak.lock()) self->drop(id, error.code);
    };
    auto started = publisher_.publish(request, strand_, std::move(events));
    if (!started) {
        drop(id, started.error().code);
        return;
    }
    publication_ = std::move(*started);
    after(timing_.check, [id](InstanceAnnouncement& self) { self.warnIfNotAnnounced(id); });
}

void InstanceAnnouncement::withdraw() {
    // Moving the id on outdates callbacks already queued on the strand and the pending check,
    // which releasing the handle alone would not do.
    ++publicationId_;
    publication_.reset();
    announced_ = false;
}

void InstanceAnnouncement::announcedAs(uint64_t publication, const std::string& registered) {
    // A repeated confirmation of the same publication is logged only once.
    if (publication != publicationId_ || announced_) return;
    announced_ = true;
    // The registered name differs from ours after a name conflict.
    AppLog::instance().info("instance endpoint announced name=" + registered);
}

void InstanceAnnouncement::drop(uint64_t publication, int code) {
    if (publication != publicationId_ || !announcing_) return;
    AppLog::instance().error("instance endpoint cannot be announced (Bonjour error " + std::to_string(code) +
                             "); it stays reachable by address and port");
    // Cleared so that listening() does not publish during the wait; retry() sets it again.
    announcing_ = false;
    // The socket stays: only the service is withdrawn.
    withdraw();
    // The daemon's refusals are for good.
    if (code == DnsSd::errorAccessDenied || code == DnsSd::errorNotPermitted || !wanted_) return;
    after(timing_.retryDelay, [](InstanceAnnouncement& self) { self.retry(); });
}

void InstanceAnnouncement::retry() {
    // stop() cancels no timer, so one that is already running is turned away here.
    if (stopped_ || announcing_) return;
    announcing_ = true;
    publish();
}

void InstanceAnnouncement::warnIfNotAnnounced(uint64_t publication) {
    if (publication != publicationId_ || announced_ || stopped_) return;
    AppLog::instance().error(
        "instance endpoint is listening but avahi-daemon has not confirmed its announcement, so the app will not "
        "find it. Check that avahi-daemon is running (systemctl status avahi-daemon) and that the firewall lets "
        "mDNS (UDP port 5353) through.");
}

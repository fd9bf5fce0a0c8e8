#include "instance/InstanceBrowser.hpp"

#include <memory>
#include <net/if.h>
#include <string>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "Platform/MainActor.hpp"
#include "diagnostics/AppLog.hpp"
#include "instance/InstanceBrowserTiming.hpp"
#include "instance/InstanceError.hpp"
#include "instance/InstanceSightings.hpp"
#include "instance/InstanceWire.hpp"

namespace InstanceBrowser {

namespace {

constexpr auto firstReportDelay = std::chrono::milliseconds(300);

bool isRefusal(int code) { return code == DnsSd::errorAccessDenied || code == DnsSd::errorNotPermitted; }

// One running search. Everything it does runs on its strand, so its fields need no lock.
class Browse : public std::enable_shared_from_this<Browse> {
public:
    Browse(bool network, Search::Continuation continuation, DnsSd& dnsSd, Timing timing)
        : network_(network),
          continuation_(std::move(continuation)),
          dnsSd_(dnsSd),
          timing_(std::move(timing)),
          strand_(asio::make_strand(UtilityPool::shared())) {}

    void start() {
        asio::post(strand_, [self = shared_from_this()] { self->begin(); });
    }
    void stop() {
        asio::post(strand_, [self = shared_from_this()] { self->end(); });
    }

private:
    void begin() {
        if (stopped_) return;
        std::weak_ptr<Browse> weak = weak_from_this();
        DnsSd::BrowseRequest request;
        request.type = std::string(InstanceWire::serviceType);
        request.domain = std::string(InstanceWire::serviceDomain);
        auto started = dnsSd_.browse(request, strand_, [weak](const DnsSd::BrowseReply& reply) {
            if (auto self = weak.lock()) self->handle(reply);
        });
        if (!started) {
            failure(started.error().code);
            return;
        }
        browse_ = std::move(*started);
        AppLog::instance().info(
            fmt::format("instance search is running scope={}", network_ ? "network" : "this computer"));
        // A report after the search ended finds no browse and does nothing.
        timing_.clock->after(firstReportDelay, strand_, [weak] {
            if (auto self = weak.lock()) self->reportAfterStart();
        });
    }

    void end() {
        stopped_ = true;
        browse_.reset();
    }

    void handle(const DnsSd::BrowseReply& reply) {
        if (!browse_) return;
        using Event = DnsSd::BrowseReply::Event;
        switch (reply.event) {
        case Event::added:
        case Event::removed: {
            if (reply.name.empty() || reply.domain.empty()) {
                failure(reply.error);
                return;
            }
            const bool added = reply.event == Event::added;
            // Avahi flags a service as this machine's only when it is added, so removals
            // always apply: removing what was never kept changes nothing.
            if (added && !network_ && !reply.local) return;
            sightings_.update(reply.name, reply.domain, {reply.interface, reply.protocol}, added, reply.local);
            changed();
            break;
        }
        case Event::allForNow:
            if (!listed_ || dirty_) report();
            break;
        case Event::cacheExhausted: break;
        case Event::failed: failure(reply.error); break;
        }
    }

    // Replies that arrive together give one list: the report waits behind them on the strand.
    void changed() {
        dirty_ = true;
        if (!listed_ || reportQueued_) return;
        reportQueued_ = true;
        asio::post(strand_, [self = shared_from_this()] {
            self->reportQueued_ = false;
            if (self->dirty_ && self->browse_) self->report();
        });
    }

    void reportAfterStart() {
        if (!browse_ || refused_) return;
        if (!listed_ || dirty_) report();
    }

    void report() {
        dirty_ = false;
        listed_ = true;
        continuation_.yield(InstanceSearchUpdate::list(sightings_.instances(!network_, loopbackInterface())));
    }

    void failure(int code) {
        if (isRefusal(code)) {
            refused_ = true;
            AppLog::instance().error(fmt::format(
                "instance search is not permitted (Avahi error {}): avahi-daemon does not allow this program", code));
            continuation_.yield(InstanceSearchUpdate::notPermitted());
            return;
        }
        AppLog::instance().error(fmt::format("instance search failed: Avahi error {}", code));
        browse_.reset();
        continuation_.finish();
    }

    const bool network_;
    Search::Continuation continuation_;
    DnsSd& dnsSd_;
    const Timing timing_;
    asio::strand<asio::thread_pool::executor_type> strand_;
    std::unique_ptr<DnsSd::Handle> browse_;
    InstanceSightings sightings_;
    bool refused_ = false;
    bool stopped_ = false;
    bool listed_ = false;
    bool dirty_ = false;
    bool reportQueued_ = false;
};

InstanceError resolveError(int code) {
    if (code == DnsSd::errorTimeout) return InstanceError::timeout();
    return InstanceError::unreachable(fmt::format("Avahi error {}: {}", code, DnsSd::errorText(code)));
}

}  // namespace

std::optional<uint32_t> loopbackInterface() {
    const unsigned index = ::if_nametoindex("lo");
    if (index == 0) return std::nullopt;
    return index;
}

const Timing& Timing::system() {
    // Never destroyed: searches on pool threads may still read it while statics go.
    static const auto* timing = new Timing{};
    return *timing;
}

Search search(bool network, DnsSd& dnsSd) { return search(network, dnsSd, Timing::system()); }

Search search(bool network, DnsSd& dnsSd, const Timing& timing) {
    auto parts = Search::make(Search::Buffering::unbounded);
    auto browse = std::make_shared<Browse>(network, parts.continuation, dnsSd, timing);
    // The handler keeps the Browse alive until the stream terminates.
    parts.continuation.onTermination([browse](Search::Termination) { browse->stop(); });
    browse->start();
    return std::move(parts.stream);
}

namespace {

// How the consumer's end reaches the task that feeds its stream. Used on the task's strand
// only. The signal lives as long as the task (its completion handler holds it) and is never
// emitted once the task is done.
struct FeedStop {
    asio::cancellation_signal signal;
    bool stopped = false;
    bool done = false;
};

// Feeds one search's lists into `out` until the search ends or the consumer stops. A stop
// posted before the first wait is seen by the check; one posted during a wait cancels it.
asio::awaitable<void> feed(Search search, Instances::Continuation out, std::shared_ptr<FeedStop> stop,
                           std::function<void()> fed) {
    while (!stop->stopped) {
        auto update = co_await search.next();
        if (!update) break;
        const bool refused = update->kind == InstanceSearchUpdate::Kind::notPermitted;
        if (!refused && !out.yield(std::move(update->instances))) break;
        if (fed) fed();
    }
    out.finish();
}

}  // namespace

Instances instances(bool network, DnsSd& dnsSd) { return instances(network, dnsSd, Timing::system()); }

Instances instances(bool network, DnsSd& dnsSd, const Timing& timing) {
    auto parts = Instances::make(Instances::Buffering::newest);
    auto strand = asio::make_strand(UtilityPool::shared());
    auto stop = std::make_shared<FeedStop>();
    // Set before the task starts, so a consumer that stops at once still ends the search.
    parts.continuation.onTermination([strand, stop](Instances::Termination) {
        asio::post(strand, [stop] {
            stop->stopped = true;
            if (!stop->done) stop->signal.emit(asio::cancellation_type::terminal);
        });
    });
    auto work = feed(search(network, dnsSd, timing), parts.continuation, stop, timing.fed);
    auto slot = stop->signal.slot();
    asio::co_spawn(strand, std::move(work),
                   asio::bind_cancellation_slot(slot, [stop](std::exception_ptr) { stop->done = true; }));
    return std::move(parts.stream);
}

asio::awaitable<InstanceEndpoint::Address> resolveAddress(InstanceEndpoint endpoint,
                                                          std::chrono::steady_clock::duration timeout, DnsSd& dnsSd) {
    if (const auto* address = endpoint.asAddress()) co_return *address;
    const InstanceEndpoint::Service service = *endpoint.asService();
    const auto loopback = loopbackInterface();
    const bool toLoopback = service.interfaceIndex && loopback && *service.interfaceIndex == *loopback;

    DnsSd::ResolveRequest request;
    // Avahi never sees services on lo: this machine's own instance resolves on any interface,
    // in any family (Avahi does not publish A records over IPv6 by default, so asking for
    // IPv4 alone can wait for nothing), and only its port is used.
    request.interface = service.interfaceIndex && !toLoopback ? static_cast<int>(*service.interfaceIndex)
                                                              : DnsSd::anyInterface;
    request.name = service.name;
    request.type = service.type;
    request.domain = service.domain;
    request.addressProtocol = DnsSd::Protocol::any;

    auto executor = co_await asio::this_coro::executor;
    auto answer = AsyncStream<DnsSd::ResolveReply>::make();
    auto started = dnsSd.resolve(request, executor, [continuation = answer.continuation](const DnsSd::ResolveReply& r) {
        continuation.yield(r);
        continuation.finish();
    });
    if (!started) throw resolveError(started.error().code);

    asio::steady_timer deadline(executor, timeout);
    using namespace asio::experimental::awaitable_operators;
    auto waitForAnswer = answer.stream.next();
    auto waitForDeadline = deadline.async_wait(asio::use_awaitable);
    auto outcome = co_await (std::move(waitForAnswer) || std::move(waitForDeadline));
    started->reset();
    if (outcome.index() == 1) throw InstanceError::timeout();
    const auto reply = std::get<0>(outcome);
    if (!reply) throw InstanceError::timeout();
    if (!reply->found) throw resolveError(reply->error);
    if (reply->address.empty()) throw InstanceError::unreachable("the service did not resolve to an address");
    // Only the port counts: which family Avahi answered in says nothing about the listener,
    // and every loopback has 127.0.0.1.
    if (toLoopback) co_return InstanceEndpoint::Address{"127.0.0.1", reply->port};
    co_return InstanceEndpoint::Address{reply->address, reply->port};
}

}  // namespace InstanceBrowser

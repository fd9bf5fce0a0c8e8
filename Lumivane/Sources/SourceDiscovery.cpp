#include "Sources/SourceDiscovery.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "Support/GuiActor.hpp"
#include "Support/Observed.hpp"
#include "devices/DeviceCatalog.hpp"
#include "devices/GoIOS.hpp"

namespace {

/// The udids go-ios sees on USB; a failing list counts as empty for this pass.
asio::awaitable<std::vector<std::string>> usbDevices(std::optional<std::string> goIOS) {
    if (!goIOS) co_return std::vector<std::string>{};
    auto listed = co_await GoIOS::attached(*goIOS);
    co_return listed ? std::move(*listed) : std::vector<std::string>{};
}

/// The three listings of a pass, started together on the pass's executor. Their results live
/// here, not in the pass's frame, so a listing that ends after the pass was torn down writes
/// into memory that still exists.
struct Listings {
    explicit Listings(const asio::any_io_executor& executor) : done(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer done;
    int remaining = 0;
    std::exception_ptr failure;
    std::vector<SourceRef> sims, known;
    std::vector<std::string> usb;

    template <class T>
    static void start(const std::shared_ptr<Listings>& state, asio::awaitable<T> work, T Listings::*into) {
        ++state->remaining;
        auto finished = [state, into](std::exception_ptr failure, T value) {
            if (failure) state->failure = failure;
            else (*state).*into = std::move(value);
            if (--state->remaining == 0) state->done.cancel();
        };
        asio::co_spawn(state->done.get_executor(), std::move(work), std::move(finished));
    }
};

}  // namespace

SourceDiscovery::SourceDiscovery(Timekeeper& timekeeper, QObject* parent) : QObject(parent), timekeeper_(timekeeper) {}

SourceDiscovery::~SourceDiscovery() = default;

SourceDiscovery& SourceDiscovery::shared() {
    static auto* discovery = new SourceDiscovery;
    return *discovery;
}

void SourceDiscovery::startPolling(std::chrono::nanoseconds pause) {
    if (polling_) return;
    polling_ = true;
    GuiActor::spawn(poll(this, &timekeeper_, pause));
}

asio::awaitable<SourceDiscovery::Lists> SourceDiscovery::list(bool simctl, bool devicectl,
                                                              std::optional<std::string> goIOS) {
    auto state = std::make_shared<Listings>(co_await asio::this_coro::executor);
    Listings::start(state, DeviceCatalog::discoverSimulators(simctl, false), &Listings::sims);
    Listings::start(state, DeviceCatalog::discoverDevices(devicectl), &Listings::known);
    Listings::start(state, usbDevices(std::move(goIOS)), &Listings::usb);
    // The pass writes nothing before all three have answered.
    while (state->remaining > 0) {
        asio::error_code ended;
        co_await state->done.async_wait(asio::redirect_error(asio::use_awaitable, ended));
    }
    if (state->failure) std::rethrow_exception(state->failure);
    Lists lists{std::move(state->sims), DeviceCatalog::devices(state->known, state->usb)};
    co_return lists;
}

void SourceDiscovery::publish(std::vector<SourceRef> simulators, std::vector<SourceRef> devices) {
    if (Observed::assign(simulators_, std::move(simulators))) Q_EMIT simulatorsChanged();
    if (Observed::assign(devices_, std::move(devices))) Q_EMIT devicesChanged();
}

void SourceDiscovery::setAvailability(bool toolchain, bool goIOS) {
    if (Observed::assign(toolchainAvailable_, toolchain)) Q_EMIT toolchainAvailableChanged(toolchain);
    if (Observed::assign(goIOSAvailable_, goIOS)) Q_EMIT goIOSAvailableChanged(goIOS);
}

asio::awaitable<void> SourceDiscovery::refresh(bool simctl, bool devicectl, std::optional<std::string> goIOS) {
    QPointer<SourceDiscovery> self(this);
    Lists lists = co_await list(simctl, devicectl, std::move(goIOS));
    if (self) self->publish(std::move(lists.simulators), std::move(lists.devices));
}

asio::awaitable<void> SourceDiscovery::poll(QPointer<SourceDiscovery> discovery, Timekeeper* timekeeper,
                                            std::chrono::nanoseconds interval) {
    const bool simctl = co_await DeviceCatalog::toolExists("simctl");
    const bool devicectl = co_await DeviceCatalog::toolExists("devicectl");
    const auto goIOS = GoIOS::find();
    if (!discovery) co_return;
    discovery->setAvailability(simctl || devicectl, goIOS.has_value());
    // Nothing to discover, now or later: no pass ever runs.
    if (!simctl && !devicectl && !goIOS) co_return;
    // The loop holds the object weakly and ends with it.
    while (discovery) {
        Lists lists = co_await list(simctl, devicectl, goIOS);
        if (!discovery) co_return;
        discovery->publish(std::move(lists.simulators), std::move(lists.devices));
        // An interrupted pause is ignored.
        auto pausing = timekeeper->sleep(interval);
        co_await std::move(pausing);
    }
}

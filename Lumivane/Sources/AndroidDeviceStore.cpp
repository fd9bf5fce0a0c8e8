#include "Sources/AndroidDeviceStore.hpp"

#include <QPointer>

#include "Platform/MainActor.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Observed.hpp"

namespace {

// The blocking exchange with the server, on the utility pool. (A coroutine function, not a
// lambda inside co_await: g++ 12 would destroy that lambda's captures twice.)
asio::awaitable<std::expected<std::vector<ADBTransport::Device>, ADBTransport::ADBError>> listOffMain(std::string host,
                                                                                                      uint16_t port) {
    auto work = [host = std::move(host), port] { return ADBTransport::devices(host, port); };
    co_return co_await UtilityPool::offload(std::move(work));
}

}  // namespace

AndroidDeviceStore::AndroidDeviceStore(std::string host, uint16_t port, QObject* parent)
    : QObject(parent), host_(std::move(host)), port_(port) {}

AndroidDeviceStore& AndroidDeviceStore::shared() {
    // Never destroyed: a listing may still be on its way back when the process exits.
    static auto* store = new AndroidDeviceStore();
    return *store;
}

void AndroidDeviceStore::refresh() {
    if (isRefreshing_) return;
    isRefreshing_ = true;
    Q_EMIT isRefreshingChanged();
    asio::co_spawn(GuiActor::executor(), listOffMain(host_, port_),
                   [guard = QPointer<AndroidDeviceStore>(this)](std::exception_ptr failure, Listing listing) {
                       if (!guard) return;
                       if (failure) {
                           // Nothing to show but the flag must not stay up, or no listing could start again.
                           GuiActor::detail::logFailure(failure);
                           if (Observed::assign(guard->isRefreshing_, false)) Q_EMIT guard->isRefreshingChanged();
                           return;
                       }
                       guard->apply(std::move(listing));
                   });
}

void AndroidDeviceStore::apply(Listing listing) {
    // The order observers see: the busy flag first, then the list, then the error.
    if (Observed::assign(isRefreshing_, false)) Q_EMIT isRefreshingChanged();
    std::vector<ADBTransport::Device> devices;
    std::optional<std::string> error;
    if (listing) devices = std::move(*listing);
    else error = listing.error().message();
    if (Observed::assign(devices_, std::move(devices))) Q_EMIT devicesChanged();
    if (Observed::assign(lastError_, std::move(error))) Q_EMIT lastErrorChanged();
}

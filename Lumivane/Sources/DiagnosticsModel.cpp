/*
 * Polls the registry of capture children while shown and passes stop requests on to it. The
 * refresh task doubles as the shown flag, and its loop runs on the GUI actor. Stopping a child
 * leaves the list as it is until a later refresh reads the registry again.
 */
#include "Sources/DiagnosticsModel.hpp"

#include "Support/Clipboard.hpp"
#include "Support/Observed.hpp"

std::vector<DiagnosticsModel::EscapeHatch> DiagnosticsModel::standardEscapeHatches() {
    return {{"List stray capture processes", std::string(strayProcessesCommand)}};
}

DiagnosticsModel::DiagnosticsModel(std::vector<EscapeHatch> escapeHatches, Clipboard& clipboard,
                                   std::chrono::milliseconds refreshInterval, QObject* parent)
    : QObject(parent), escapeHatches_(std::move(escapeHatches)), clipboard_(clipboard), interval_(refreshInterval) {}

DiagnosticsModel::~DiagnosticsModel() { refreshTask_.cancel(); }

void DiagnosticsModel::setShown(bool shown) {
    if (shown == this->shown()) return;
    if (!shown) {
        refreshTask_.cancel();
        // Cleared as well as cancelled, because shown() asks whether the task is valid.
        refreshTask_ = {};
        return;
    }
    refreshTask_ = GuiActor::spawn(refreshLoop(QPointer<DiagnosticsModel>(this), interval_));
}

// Static and given a QPointer, so the model can be destroyed while the loop waits; the pointer is
// read afresh on each pass.
asio::awaitable<void> DiagnosticsModel::refreshLoop(QPointer<DiagnosticsModel> model,
                                                    std::chrono::milliseconds interval) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // The wait below swallows its error, so this test is what ends a cancelled loop before
        // another refresh.
        if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
        DiagnosticsModel* self = model.data();
        if (!self) co_return;
        self->refresh();
        timer.expires_after(interval);
        asio::error_code ignored;  // a wait that cancellation ends is no error
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

void DiagnosticsModel::refresh() {
    // An unchanged list emits nothing, so views are not rebuilt at every interval.
    if (Observed::assign(children_, CaptureChildren::all())) Q_EMIT childrenChanged();
}

void DiagnosticsModel::stop(const CaptureChildren::Child& child) { CaptureChildren::stop(child); }

void DiagnosticsModel::stopAll() {
    // Iterates over a copy, so replacing children_ meanwhile cannot invalidate the loop.
    const auto list = children_;
    for (const auto& child : list) CaptureChildren::stop(child);
}

void DiagnosticsModel::copy(const EscapeHatch& hatch) { clipboard_.setText(hatch.cmd); }

std::string DiagnosticsModel::detailText(const CaptureChildren::Child& child) {
    return "pid " + std::to_string(child.pid) + " · " + child.command;
}

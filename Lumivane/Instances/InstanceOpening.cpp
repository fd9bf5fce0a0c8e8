/*
 * Carries an address from the launch options to a started instance that a window can pick up. A
 * spawned task polls the directory until the address is connected or time runs out, builds and
 * starts the instance, and parks it in waiting_ until take() hands it over. This object and the
 * directory may be destroyed during a wait, so the coroutines hold them weakly and check again
 * after each sleep before touching members. The optional pause script goes on after the handover,
 * with its own share of the instance.
 */
#include "Instances/InstanceOpening.hpp"

#include <fmt/format.h>

#include "Instances/InstanceDirectory.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Settings.hpp"
#include "Support/StorageLimit.hpp"
#include "diagnostics/AppLog.hpp"

namespace {

Timekeeper::Duration secondsOf(double seconds) {
    return std::chrono::duration_cast<Timekeeper::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::shared_ptr<AttachedInstance> makeAttachedInstance(const InstanceAttachment& attachment, const Settings& settings) {
    return std::make_shared<AttachedInstance>(attachment, storageLimitBytes(settings));
}

std::shared_ptr<AttachedInstance> makeAttachedInstance(const InstanceAttachment& attachment) {
    return makeAttachedInstance(attachment, Settings::shared());
}

InstanceOpening::Setup InstanceOpening::Setup::standard() {
    Setup setup;
    setup.timekeeper = &Timekeeper::boot();
    setup.make = [](const InstanceAttachment& attachment) { return makeAttachedInstance(attachment); };
    return setup;
}

// Each seam left unset falls back to the app's own. The timekeeper is kept by reference, so one
// passed in must outlive this object.
InstanceOpening::InstanceOpening(Setup setup, QObject* parent)
    : QObject(parent),
      timekeeper_(setup.timekeeper ? *setup.timekeeper : Timekeeper::boot()),
      make_(setup.make ? std::move(setup.make)
                       : Maker([](const InstanceAttachment& attachment) { return makeAttachedInstance(attachment); })) {
}

InstanceOpening& InstanceOpening::shared() {
    // Never deleted, so no QObject destructor runs during static teardown, when the application
    // object may be gone.
    static auto* const opening = new InstanceOpening();
    return *opening;
}

std::shared_ptr<AttachedInstance> InstanceOpening::take() {
    // Emptied before the signal, so a slot that calls take() again gets null rather than the same
    // instance.
    auto taken = std::move(waiting_);
    waiting_.reset();
    if (taken) Q_EMIT waitingChanged();
    return taken;
}

void InstanceOpening::setWaiting(std::shared_ptr<AttachedInstance> value) {
    // A failed opening with nothing waiting compares null with null and emits nothing.
    if (waiting_ == value) return;
    waiting_ = std::move(value);
    Q_EMIT waitingChanged();
}

void InstanceOpening::openFromLaunchOptions(const InstanceLaunchOptions& options, InstanceDirectory& directory) {
    if (!options.enabled || options.open.empty()) return;
    const InstanceAddress address = options.open.front();
    AppLog::instance().info(fmt::format("attach: open requested {}", InstanceOrigin::address(address).logText()));
    // The lambda captures nothing and takes its values as parameters, because a coroutine copies
    // its parameters into its frame, while captures would die with the lambda object when this
    // function returns.
    auto run = [](QPointer<InstanceOpening> self, QPointer<InstanceDirectory> directory, InstanceAddress address,
                  std::vector<double> pause) -> asio::awaitable<void> {
        if (!self || !directory) co_return;
        auto opening = self->open(address, *directory, patience);
        auto result = co_await std::move(opening);
        if (!self) co_return;
        // Published before the script starts, so a window can take the instance while
        // pauseThenFollow() waits for it to go live. A null result is passed on too.
        self->setWaiting(result);
        if (result && pause.size() == 2) {
            auto scripted = self->pauseThenFollow(result, secondsOf(pause[0]), secondsOf(pause[1]));
            co_await std::move(scripted);
        }
    };
    GuiActor::spawn(
        run(QPointer<InstanceOpening>(this), QPointer<InstanceDirectory>(&directory), address, options.pause));
}

asio::awaitable<std::shared_ptr<AttachedInstance>> InstanceOpening::open(InstanceAddress address,
                                                                         InstanceDirectory& directory,
                                                                         Timekeeper::Duration wait) {
    QPointer<InstanceOpening> self(this);
    QPointer<InstanceDirectory> guard(&directory);
    const auto origin = InstanceOrigin::address(address);
    const auto deadline = timekeeper_.now() + wait;
    for (;;) {
        // Checked before the first sleep, so an address already connected opens at once, and a
        // wait of zero still gets one look.
        const auto entry = guard->entry(origin);
        if (entry && entry->link == InstanceDirectory::Link::connected()) break;
        // Running out of time is not yet a failure; whether the directory gives an attachment
        // decides below.
        if (timekeeper_.now() >= deadline) break;
        auto sleeping = timekeeper_.sleep(check);
        co_await std::move(sleeping);
        if (!self || !guard) co_return nullptr;
    }
    const auto attachment = guard->attachment(origin);
    if (!attachment) {
        AppLog::instance().error(
            fmt::format("attach: open result=skipped {} (the instance does not answer)", origin.logText()));
        co_return nullptr;
    }
    auto instance = make_(*attachment);
    instance->start();
    co_return instance;
}

asio::awaitable<void> InstanceOpening::pauseThenFollow(std::shared_ptr<AttachedInstance> instance,
                                                       Timekeeper::Duration after, Timekeeper::Duration holding) {
    QPointer<InstanceOpening> self(this);
    const auto deadline = timekeeper_.now() + liveWait;
    while (instance->link() != AttachedInstance::Link::live() && timekeeper_.now() < deadline) {
        auto sleeping = timekeeper_.sleep(check);
        co_await std::move(sleeping);
        if (!self) co_return;
    }
    // The loop also ends at the deadline, so the link is checked again: an instance that never
    // went live is not paused.
    if (instance->link() != AttachedInstance::Link::live()) co_return;
    // Counted from when the loop saw the live link. With 5 and 10, the pause comes 5 s after that
    // and following resumes at 15 s.
    auto first = timekeeper_.sleep(after);
    co_await std::move(first);
    if (!self) co_return;
    instance->pause();
    auto second = timekeeper_.sleep(holding);
    co_await std::move(second);
    if (!self) co_return;
    instance->follow();
}

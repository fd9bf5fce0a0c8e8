// The directory's actions on one listed instance: stop its capture, quit it, the attachment a
// window opens it with, unlocking it with a pasted key, and the launch flags that run the first two.
#include "Instances/InstanceDirectory.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "Instances/InstanceFailure.hpp"
#include "Instances/InstanceLines.hpp"
#include "Instances/InstanceLogText.hpp"
#include "Instances/InstanceUnlocking.hpp"
#include "diagnostics/AppLog.hpp"

// MARK: entry actions

asio::awaitable<void> InstanceDirectory::stopCapture(InstanceOrigin origin) {
    // The origin is moved into `request`, which does everything; its by-value parameter keeps it
    // alive across the waits. The entry, not a return value, tells the outcome.
    auto work = request(std::move(origin), false);
    co_await std::move(work);
}

asio::awaitable<void> InstanceDirectory::quit(InstanceOrigin origin) {
    auto work = request(std::move(origin), true);
    co_await std::move(work);
}

// Runs either action in two published steps: the entry turns busy before the request leaves, and
// takes the outcome when it returns. A failure ends up in the entry's `problem`, so callers have
// no InstanceError to handle.
asio::awaitable<void> InstanceDirectory::request(InstanceOrigin origin, bool quit) {
    const std::string action = quit ? "quit" : "stop-capture";
    Entry* current = findEntry(origin);
    const auto* line = lines_->find(origin);
    // An entry alone is not enough: its line must hold a client. `busy` keeps a second request
    // away from an instance until the first has come back.
    if (!current || current->busy || !line || !line->client) {
        AppLog::instance().error("instances: " + action + " result=skipped " + origin.logText() +
                                 " (not connected, or an action is on its way)");
        co_return;
    }
    // Copied out before the wait: `current` and `line` point into collections that may change
    // meanwhile, so neither is used again below.
    auto client = line->client;
    {
        // Edited in a copy and handed over whole, since `setEntries` is the one to publish a
        // change; writing into `entries_` directly would bypass it.
        auto entries = entries_;
        auto& e = *std::ranges::find(entries, origin, &Entry::id);
        e.busy = true;
        e.problem.reset();
        setEntries(std::move(entries));
    }
    std::weak_ptr<InstanceDirectory*> weak = self_;
    std::optional<InstanceStatus> stopped;
    std::optional<InstanceError> error;
    try {
        if (quit) {
            auto asking = client->quit(timeout_);
            co_await std::move(asking);
        } else {
            auto asking = client->stopCapture(timeout_);
            stopped = co_await std::move(asking);
        }
    } catch (...) {
        error = InstanceFailure::asInstanceError(std::current_exception(),
                                                 "instances: " + action + " " + origin.logText());
    }
    // The order matters: `findEntry` reads members, so the directory must be known to exist first.
    // An entry removed during the wait has no place left for the outcome.
    if (weak.expired() || !findEntry(origin)) co_return;
    // Copied afresh, because other entries may have changed while the request was out; publishing
    // the earlier copy would undo those changes.
    auto entries = entries_;
    auto& e = *std::ranges::find(entries, origin, &Entry::id);
    e.busy = false;
    if (error) {
        // The entry gets one fixed sentence for every failure; the actual error goes to the log
        // line only.
        e.problem = "The instance did not answer.";
        setEntries(std::move(entries));
        AppLog::instance().error("instances: " + action + " result=failed " + origin.logText() +
                                 " error=" + error->shown());
        co_return;
    }
    // A quit changes the link and leaves the last status in place; a stop replaces the status and
    // leaves the link as it was.
    if (quit) e.link = Link::quit();
    else e.status = stopped;
    // Copied because `e` refers into `entries`, which the next line moves away, and the log line
    // still needs the values.
    const Entry updated = e;
    setEntries(std::move(entries));
    AppLog::instance().info("instances: " + action + " result=ok " + listingText(updated));
}

std::optional<InstanceAttachment> InstanceDirectory::attachment(const InstanceOrigin& origin) const {
    const auto current = entry(origin);
    // Gives nothing unless the entry is connected and has a status. A silent instance may still
    // have its last status, but no window can be opened from that.
    if (!current || current->link.kind != Link::Kind::connected || !current->status) return std::nullopt;
    const auto* line = lines_->find(origin);
    if (!line || !line->key) return std::nullopt;
    return InstanceAttachment{line->endpoint, *line->key, *current->status, origin, current->thisMac};
}

// MARK: unlocking

asio::awaitable<InstanceDirectory::Unlock> InstanceDirectory::unlock(InstanceOrigin origin, std::string text) {
    Unlock result;
    // Text that is no key ends here, before any connection is tried.
    const auto key = InstanceKey::parse(text);
    if (!key) {
        result.kind = Unlock::Kind::notAKey;
        co_return result;
    }
    const auto* line = lines_->find(origin);
    if (!line) {
        result.kind = Unlock::Kind::noAnswer;
        co_return result;
    }
    std::weak_ptr<InstanceDirectory*> weak = self_;
    // The trial gets the endpoint and the pasted key itself, so the line's own connection and key
    // stay untouched until the key has proved right.
    auto trying = InstanceUnlocking::trial(connector_, line->endpoint, *key, timeout_,
                                           "instances: unlock " + origin.logText());
    const auto status = co_await std::move(trying);
    // Only a `wrongKey` error is reported as such; a timeout, for example, reads as `noAnswer`. So
    // does a success whose directory has gone, since there is no longer a keyring to put the key
    // in.
    if (!status || weak.expired()) {
        result.kind = !status && status.error().kind == InstanceError::Kind::wrongKey ? Unlock::Kind::wrongKey
                                                                                      : Unlock::Kind::noAnswer;
        co_return result;
    }
    const std::string machine = InstanceLogText::prefix(status->machine, machineLength);
    // A failed save does not fail the unlock: the kind is still `opened`, and the error's text is
    // passed on in `notKept`.
    const auto saved = unlocking_->accept(*key, machine);
    const std::string line_ = "instances: key accepted " + origin.logText() +
                              " keychain=" + InstanceLogText::flag(saved.has_value());
    // A key that cannot be kept serves this run only; say so where errors are looked for.
    if (saved) AppLog::instance().info(line_);
    else AppLog::instance().error(line_);
    // The locked lines try again with the new key.
    const size_t count = entries_.size();
    // Goes by index because `setEntries` replaces the vector on each round, which would invalidate
    // iterators; the second bound covers a list that shrank. One key may open several instances:
    // with links locked, connected, locked, the first and third are restarted.
    for (size_t i = 0; i < count && i < entries_.size(); ++i) {
        if (entries_[i].link.kind != Link::Kind::locked || !lines_->contains(entries_[i].id)) continue;
        // Copied, since a reference into `entries_` would not survive `setEntries`, and `restart`
        // needs the origin after it.
        const InstanceOrigin id = entries_[i].id;
        auto entries = entries_;
        entries[i].link = Link::connecting();
        setEntries(std::move(entries));
        lines_->restart(id);
    }
    result.kind = Unlock::Kind::opened;
    result.machine = machine;
    if (!saved) result.notKept = saved.error().text;
    co_return result;
}

// MARK: launch flags

void InstanceDirectory::runLaunchArguments() {
    if (!options_.enabled || (!options_.listsDetails && options_.addresses.empty())) return;
    if (ranLaunchArguments_) return;
    // Set before `watch()`, so a call that comes back here while watching starts cannot run the
    // flags twice.
    ranLaunchArguments_ = true;
    // Lines exist only while someone watches, and without a line the requests below would be
    // skipped.
    watch();
    std::weak_ptr<InstanceDirectory*> weak = self_;
    const auto start = [&](const InstanceAddress& address, bool quit) {
        // The lambda captures nothing and takes all it needs as parameters. These are copied into
        // the coroutine's frame, whereas captures would die with the lambda object when `start`
        // returns.
        auto body = [](std::weak_ptr<InstanceDirectory*> weak, InstanceAddress address,
                       bool quit) -> asio::awaitable<void> {
            InstanceDirectory* directory = nullptr;
            if (const auto alive = weak.lock()) directory = *alive;
            if (!directory) co_return;
            auto action = directory->performLaunchAction(std::move(address), quit);
            co_await std::move(action);
        };
        auto work = body(weak, address, quit);
        GuiActor::spawn(std::move(work));
    };
    // Each address gets a task of its own, so an instance that is slow to connect does not hold up
    // the others.
    for (const auto& address : options_.stop) start(address, false);
    for (const auto& address : options_.quit) start(address, true);
}

asio::awaitable<void> InstanceDirectory::performLaunchAction(InstanceAddress address, bool quit) {
    std::weak_ptr<InstanceDirectory*> weak = self_;
    const auto origin = InstanceOrigin::address(address);
    // 300 checks with pauses of 100 ms give the instance about 30 seconds to connect. An origin
    // not listed yet is waited for in the same way.
    for (int check = 0; check < 300; ++check) {
        const auto current = entry(origin);
        if (current && current->link.kind == Link::Kind::connected) break;
        auto sleeping = timekeeper_.sleep(std::chrono::milliseconds(100));
        co_await std::move(sleeping);  // a wait that ends early counts as a wait
        if (weak.expired()) co_return;
    }
    // Reached after a timeout too: `request` then finds no client and logs the action as skipped,
    // so a flag that came to nothing still leaves a trace.
    auto action = request(origin, quit);
    co_await std::move(action);
}

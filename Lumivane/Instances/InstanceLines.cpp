/*
 * Runs a coroutine task per listed origin that connects to its instance, polls the status and
 * retries after failures. add and restart call start, which spawns run; run loops over connect,
 * which finds a key the instance takes, and poll, which returns once the connection is of no more
 * use. The directory's hooks supply keys, time limits and pacing, and its answer to a failure
 * decides whether run sleeps, goes on at once or ends. The lines may be destroyed while a task is
 * suspended, so the code checks a weak pointer to self_ after such waits before it touches a
 * member.
 */
#include "Instances/InstanceLines.hpp"

#include <algorithm>

#include "Instances/InstanceFailure.hpp"

namespace {

// Reads the cancellation state that a task shares with the coroutines it awaits, so run and poll
// see the same cancel. They have to ask, because run turns off the exception that would otherwise
// report it.
asio::awaitable<bool> cancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

InstanceLines::InstanceLines(Directory directory, Connector connector, Timekeeper& timekeeper)
    : directory_(std::move(directory)),
      connector_(std::move(connector)),
      timekeeper_(timekeeper),
      self_(std::make_shared<InstanceLines*>(this)) {}

InstanceLines::~InstanceLines() {
    self_.reset();  // tasks that wake up later find the lines gone
    clear();
}

const InstanceLines::Line* InstanceLines::find(const InstanceOrigin& origin) const {
    const auto it = lines_.find(origin);
    return it == lines_.end() ? nullptr : &it->second;
}

bool InstanceLines::add(const InstanceOrigin& origin, const InstanceEndpoint& endpoint) {
    if (lines_.contains(origin)) return false;
    lines_.emplace(origin, Line(endpoint));
    // The line is in place before its task can run (the task starts on a later turn).
    lines_.at(origin).task = start(origin, endpoint);
    return true;
}

bool InstanceLines::drop(const InstanceOrigin& origin) {
    const auto it = lines_.find(origin);
    if (it == lines_.end()) return false;
    // The line leaves the map before its task is cancelled and its connection closed, so a lookup
    // made during either no longer finds it. The origin's entry in openers_ stays: a line added
    // again later still begins with the key that worked.
    Line line = std::move(it->second);
    lines_.erase(it);
    line.task.cancel();
    if (line.client) line.client->close();
    return true;
}

void InstanceLines::clear() {
    for (auto& [origin, line] : lines_) {
        line.task.cancel();
        if (line.client) line.client->close();
    }
    lines_.clear();
}

void InstanceLines::restart(const InstanceOrigin& origin) {
    const auto it = lines_.find(origin);
    if (it == lines_.end()) return;
    it->second.task = start(origin, it->second.endpoint);
}

GuiActor::Task InstanceLines::start(const InstanceOrigin& origin, const InstanceEndpoint& endpoint) {
    std::weak_ptr<InstanceLines*> weak = self_;
    // The lambda captures nothing and takes its data as parameters by value. Parameters are copied
    // into the coroutine's frame, while captures would be gone with the lambda once start returns.
    auto body = [](std::weak_ptr<InstanceLines*> weak, InstanceOrigin origin,
                   InstanceEndpoint endpoint) -> asio::awaitable<void> {
        // The loop checks `weak` after every wait; holding a strong reference here would
        // hide lines that are gone.
        InstanceLines* lines = nullptr;
        if (const auto alive = weak.lock()) lines = *alive;
        if (!lines) co_return;
        auto loop = lines->run(std::move(origin), std::move(endpoint));
        co_await std::move(loop);
    };
    auto work = body(weak, origin, endpoint);
    return GuiActor::spawn(std::move(work));
}

asio::awaitable<InstanceLines::Opened> InstanceLines::connect(InstanceOrigin origin, InstanceEndpoint endpoint) {
    auto keys = directory_.keysToTry();
    // Moves the key that opened this origin last to the front by a swap: with keys A, B, C and C
    // the last opener, the order becomes C, B, A. The key must also come from the same side as
    // before, this computer or another one, since that decides the thisMac value reported with
    // each status.
    if (const auto opener = openers_.find(origin); opener != openers_.end()) {
        const auto match = std::ranges::find_if(keys, [&](const auto& k) {
            return k.first == opener->second.key && k.second.has_value() != opener->second.own;
        });
        if (match != keys.end() && match != keys.begin()) std::iter_swap(keys.begin(), match);
    }
    if (keys.empty()) throw InstanceError::wrongKey();
    std::weak_ptr<InstanceLines*> weak = self_;
    const std::string where = "instances: connect " + origin.logText();
    const double timeout = directory_.timeout();
    for (const auto& [key, machine] : keys) {
        std::exception_ptr failure;
        std::shared_ptr<Connection> client;
        try {
            auto connecting = connector_(endpoint, key, timeout);
            client = co_await std::move(connecting);
        } catch (...) {
            failure = std::current_exception();
        }
        // The lines may have gone during the wait. A connection that opened too late is held by
        // nothing else, so it is closed here.
        if (weak.expired()) {
            if (client) client->close();
            throw InstanceError::closed();
        }
        if (client) {
            Opener opener;
            opener.key = key;
            opener.own = !machine.has_value();
            openers_[origin] = opener;
            Opened opened;
            opened.client = std::move(client);
            opened.key = key;
            opened.machine = machine;
            co_return opened;
        }
        const auto error = InstanceFailure::asInstanceError(failure, where);
        // A refused key is the one reason to try the next. After any other error, such as a
        // timeout, another key would not help, and the whole attempt ends.
        if (error.kind != InstanceError::Kind::wrongKey) throw error;
    }
    throw InstanceError::wrongKey();
}

asio::awaitable<void> InstanceLines::run(InstanceOrigin origin, InstanceEndpoint endpoint) {
    // By default asio throws from the next co_await after a cancel. With that off, the code below
    // reaches its own checks and can close the connection first.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::weak_ptr<InstanceLines*> weak = self_;
    const std::string where = "instances: connect " + origin.logText();
    while (true) {
        if (co_await cancelled()) co_return;
        // Counted before connecting, so that a key accepted during the attempt is noticed. If the
        // count goes from 2 to 3, the loop tries again at once with the keys read anew; if it
        // stays 2, the task ends and restart has to begin a new one.
        const int acceptedBefore = directory_.keysAccepted();
        std::optional<InstanceError> failure;
        std::optional<Opened> opened;
        try {
            auto connecting = connect(origin, endpoint);
            opened = co_await std::move(connecting);
        } catch (...) {
            failure = InstanceFailure::asInstanceError(std::current_exception(), where);
        }
        if (weak.expired()) {
            if (opened) opened->client->close();
            co_return;
        }
        if (opened) {
            auto client = opened->client;
            if (co_await cancelled()) {
                client->close();
                co_return;
            }
            if (auto line = lines_.find(origin); line != lines_.end()) {
                line->second.client = client;
                line->second.key = opened->key;
            }
            auto polling = poll(origin, client, !opened->machine.has_value());
            failure = co_await std::move(polling);
            // No failure means the line was cancelled or the lines are gone, and poll has already
            // closed the connection.
            if (!failure) co_return;
        }
        // A failure (to connect, or of a status request).
        if (co_await cancelled()) co_return;
        // find must not hand out a connection that poll has closed. The key stays, as a record of
        // what opened the instance.
        if (auto line = lines_.find(origin); line != lines_.end()) line->second.client.reset();
        switch (directory_.failure(origin, *failure)) {
        case AfterFailure::retry: break;
        case AfterFailure::awaitKey:
            if (directory_.keysAccepted() != acceptedBefore) continue;
            co_return;
        case AfterFailure::end: co_return;
        }
        auto sleeping = timekeeper_.sleep(directory_.pacing().retry);
        const bool slept = co_await std::move(sleeping);
        if (!slept || weak.expired() || co_await cancelled()) co_return;
    }
}

asio::awaitable<std::optional<InstanceError>> InstanceLines::poll(InstanceOrigin origin,
                                                                  std::shared_ptr<Connection> client, bool thisMac) {
    std::weak_ptr<InstanceLines*> weak = self_;
    const std::string where = "instances: status " + origin.logText();
    while (true) {
        const auto sent = timekeeper_.now();
        std::optional<InstanceStatus> status;
        std::optional<InstanceError> error;
        try {
            auto asking = client->status(directory_.timeout());
            status = co_await std::move(asking);
        } catch (...) {
            error = InstanceFailure::asInstanceError(std::current_exception(), where);
        }
        // poll closes the connection on each of its ways out, so run does not have to.
        if (weak.expired() || co_await cancelled()) {
            client->close();
            co_return std::nullopt;
        }
        const Pacing pacing = directory_.pacing();
        // Stays at patience, the longest pause, when the request times out, so an instance slow to
        // answer is asked less often.
        Timekeeper::Duration pause = pacing.patience;
        if (status) {
            directory_.status(*status, origin, thisMac);
            const auto roundTrip = timekeeper_.now() - sent;
            // With poll at 1 s and patience at 30 s, a round trip of 20 ms gives 200 ms, raised to
            // 1 s; 500 ms gives 5 s; 4 s gives 40 s, cut to 30 s. std::clamp needs poll to be no
            // greater than patience.
            pause = std::clamp<Timekeeper::Duration>(roundTrip * 10, pacing.poll, pacing.patience);
        } else if (error->kind == InstanceError::Kind::timeout) {
            // A request that timed out leaves the line polling.
            directory_.failure(origin, *error);
        } else {
            client->close();
            co_return error;
        }
        auto sleeping = timekeeper_.sleep(pause);
        const bool slept = co_await std::move(sleeping);
        if (!slept || weak.expired() || co_await cancelled()) {
            client->close();
            co_return std::nullopt;
        }
    }
}

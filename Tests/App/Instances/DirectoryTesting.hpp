#pragma once
// Stand-ins for the instance directory's seams: a keyring in memory, a clock and sleeps the
// test moves, scripted instances behind a connector, and search streams the test feeds.
#include <chrono>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio.hpp>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"
#include "TestSupport/FakeTime.hpp"
#include "Instances/InstanceDirectory.hpp"
#include "Support/GuiActor.hpp"
#include "Support/SecretStore.hpp"
#include "Support/Settings.hpp"
#include "Support/TestSupport.hpp"

namespace DirectoryTesting {

using namespace std::chrono_literals;

inline InstanceKey keyOf(uint8_t fill) {
    InstanceKey key;
    key.secret.fill(fill);
    return key;
}

class FakeSecretStore final : public SecretStore {
public:
    Saved save(const Attributes& attributes, std::string_view secret, const std::string& label) override {
        ++saves;
        if (refuses) return std::unexpected(SaveError{std::string(refusal)});
        auto& item = items[attributes];
        if (item.second.empty()) item.second = label;
        item.first = std::string(secret);
        return {};
    }
    std::optional<std::string> read(const Attributes& attributes) const override {
        const auto it = items.find(attributes);
        if (it == items.end()) return std::nullopt;
        return it->second.first;
    }
    bool remove(const Attributes& attributes) override {
        items.erase(attributes);
        return true;
    }
    std::vector<Item> list(const std::string& service) const override {
        std::vector<Item> out;
        for (const auto& [attributes, value] : items)
            if (attributes.at("service") == service) out.push_back({attributes, value.second});
        return out;
    }
    std::map<Attributes, std::pair<std::string, std::string>> items;  // secret, label
    bool refuses = false;
    /// The reason a refused save gives.
    static constexpr const char* refusal = "there is no default keyring";
    int saves = 0;
};

using AppTestSupport::FakeTime;

/// An instance as the fake connector serves it.
struct FakeInstance {
    InstanceStatus status;
    /// The keys it accepts; empty: it accepts every key.
    std::vector<InstanceKey> keys;
    /// Connecting fails with this.
    std::optional<InstanceError> connectError;
    /// How long a status request takes, on the fake clock.
    Timekeeper::Duration roundTrip = 50ms;
    /// Status requests fail with this (`timeout` keeps the connection).
    std::optional<InstanceError> statusError;
    /// Stop-capture and quit answer after this much real time, or fail with `actionError`.
    std::chrono::milliseconds actionDelay{0};
    std::optional<InstanceError> actionError;
    /// Connect attempts, and the connections made.
    int attempts = 0;
    int connects = 0;
    int statusRequests = 0;
    int stops = 0;
    int quits = 0;
    int closes = 0;
};

class FakeNet {
public:
    /// Instances by endpoint description ("host:port" or the service's "name.type.domain").
    std::map<std::string, std::shared_ptr<FakeInstance>> instances;
    /// Every key tried, in order, with the endpoint's description.
    std::vector<std::pair<std::string, InstanceKey>> tried;
    FakeClock* clock = nullptr;

    std::shared_ptr<FakeInstance> add(const std::string& where, InstanceStatus status,
                                      std::vector<InstanceKey> keys = {}) {
        auto instance = std::make_shared<FakeInstance>();
        instance->status = std::move(status);
        instance->keys = std::move(keys);
        instances[where] = instance;
        return instance;
    }

    InstanceDirectory::Connector connector() {
        return [self = this](InstanceEndpoint endpoint, InstanceKey key, double timeout) {
            return connect(self, std::move(endpoint), key, timeout);
        };
    }
    /// Connects begun and not yet ended (a connect reads `instances` after its first turn).
    int connectsUnderWay() const { return *underWay_; }

private:
    /// Shared with each connect, which may be ended after this object has gone.
    std::shared_ptr<int> underWay_ = std::make_shared<int>(0);
    struct UnderWay {
        explicit UnderWay(std::shared_ptr<int> count) : count_(std::move(count)) { ++*count_; }
        ~UnderWay() { --*count_; }
        UnderWay(const UnderWay&) = delete;
        UnderWay& operator=(const UnderWay&) = delete;
        std::shared_ptr<int> count_;
    };

    class Connection final : public InstanceDirectory::Connection {
    public:
        Connection(std::shared_ptr<FakeInstance> instance, FakeClock* clock)
            : instance_(std::move(instance)), clock_(clock) {}
        asio::awaitable<InstanceStatus> status(double) override {
            ++instance_->statusRequests;
            if (closed_) throw InstanceError::closed();
            if (clock_) clock_->advance(instance_->roundTrip);
            co_await yieldOnce();
            if (instance_->statusError) throw *instance_->statusError;
            co_return instance_->status;
        }
        asio::awaitable<InstanceStatus> stopCapture(double) override {
            ++instance_->stops;
            co_await wait(instance_->actionDelay);
            if (instance_->actionError) throw *instance_->actionError;
            instance_->status.capturing = false;
            co_return instance_->status;
        }
        asio::awaitable<void> quit(double) override {
            ++instance_->quits;
            co_await wait(instance_->actionDelay);
            if (instance_->actionError) throw *instance_->actionError;
        }
        void close() override {
            if (!closed_) ++instance_->closes;
            closed_ = true;
        }

    private:
        static asio::awaitable<void> yieldOnce() {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(0));
            asio::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        static asio::awaitable<void> wait(std::chrono::milliseconds delay) {
            asio::steady_timer timer(co_await asio::this_coro::executor, delay);
            asio::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        std::shared_ptr<FakeInstance> instance_;
        FakeClock* clock_;
        bool closed_ = false;
    };

    static asio::awaitable<std::shared_ptr<InstanceDirectory::Connection>> connect(FakeNet* self,
                                                                                   InstanceEndpoint endpoint,
                                                                                   InstanceKey key, double) {
        const UnderWay underWay(self->underWay_);
        const auto where = endpoint.description();
        self->tried.emplace_back(where, key);
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(0));
        asio::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        const auto it = self->instances.find(where);
        if (it == self->instances.end()) throw InstanceError::unreachable("Connection refused");
        auto& instance = it->second;
        ++instance->attempts;
        if (instance->connectError) throw *instance->connectError;
        if (!instance->keys.empty() && std::ranges::find(instance->keys, key) == instance->keys.end())
            throw InstanceError::wrongKey();
        ++instance->connects;
        co_return std::make_shared<Connection>(instance, self->clock);
    }
};

/// Search streams the test feeds: each call of the searcher opens a new one.
class FakeSearch {
public:
    std::vector<bool> asked;  // the network flag of each stream
    std::vector<std::optional<InstanceBrowser::Search::Continuation>> feeds;

    InstanceDirectory::Searcher searcher() {
        return [self = this](bool network) {
            self->asked.push_back(network);
            auto parts = InstanceBrowser::Search::make();
            self->feeds.emplace_back(parts.continuation);
            return std::move(parts.stream);
        };
    }
    /// Feeds the newest stream (once the search task asked for one).
    void yield(InstanceSearchUpdate update) {
        AppTestSupport::runUntil([&] { return !feeds.empty(); }, std::chrono::seconds(5));
        feeds.back()->yield(std::move(update));
        AppTestSupport::runFor(20ms);
    }
    void end() {
        AppTestSupport::runUntil([&] { return !feeds.empty(); }, std::chrono::seconds(5));
        feeds.back()->finish();
        AppTestSupport::runFor(20ms);
    }
};

inline DiscoveredInstance found(const std::string& name) { return {name, InstanceEndpoint::service(name)}; }

inline InstanceStatus statusNamed(const std::string& name, const std::string& machine = "studio",
                                  double startedAt = 1000) {
    InstanceStatus status;
    status.name = name;
    status.machine = machine;
    status.startedAt = startedAt;
    status.source = "console";
    status.capturing = true;
    status.toolVersion = "1.4.0";
    status.protocolVersion = 1;
    status.pid = 4321;
    return status;
}

/// Everything a directory needs, faked; `make` builds one.
struct Rig {
    TestSupport::TempDir dir;
    Settings settings{""};
    FakeSecretStore secrets;
    FakeTime time;
    FakeNet net;
    FakeSearch search;
    std::string keyFile = dir.file("instance.key");
    InstanceKey ownKey = keyOf(0xA0);

    Rig() {
        net.clock = &time.clock;
        TestSupport::writeFile(keyFile, ownKey.text() + "\n", 0600);
    }
    /// Runs the event loop until every pause on this rig's clock and every connect has ended:
    /// the tasks of a directory that went end on later turns, and a cancelled pause or connect
    /// still uses the fakes then, so none may outlive the rig however slow the machine.
    void settleTasks() {
        AppTestSupport::runUntil([&] { return time.pending() == 0 && net.connectsUnderWay() == 0; }, 5s);
        AppTestSupport::runFor(20ms);
    }

    std::unique_ptr<InstanceDirectory> make(InstanceLaunchOptions options = {}) {
        InstanceDirectory::Setup setup;
        setup.options = std::move(options);
        setup.keyFile = keyFile;
        setup.keychain = InstanceKeychain("test.instance-key", secrets);
        setup.settings = &settings;
        setup.searcher = search.searcher();
        setup.connector = net.connector();
        setup.timekeeper = &time;
        setup.now = [this] { return 1'800'000'000.0 + std::chrono::duration<double>(time.clock.now()).count(); };
        return std::make_unique<InstanceDirectory>(std::move(setup));
    }
};

/// Runs the event loop until `done` holds (5 s at most).
inline bool settle(const std::function<bool()>& done) { return AppTestSupport::runUntil(done, 5s); }

inline InstanceOrigin addressOrigin(const std::string& host, uint16_t port) {
    return InstanceOrigin::address({host, port});
}

inline InstanceLaunchOptions searchOff() {
    InstanceLaunchOptions options;
    options.search = false;
    return options;
}

/// Runs an awaitable on the GUI thread to its end; throws (failing the test) if it has not ended
/// within `limit`.
template <class T>
T await(asio::awaitable<T> work, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::optional<T> result;
    asio::co_spawn(GuiActor::executor(), std::move(work),
                   [&](std::exception_ptr, T value) { result = std::move(value); });
    if (!AppTestSupport::runUntil([&] { return result.has_value(); }, limit))
        throw std::runtime_error("the awaited work did not end");
    return std::move(*result);
}
inline void awaitVoid(asio::awaitable<void> work, std::chrono::seconds limit = std::chrono::seconds(30)) {
    bool done = false;
    asio::co_spawn(GuiActor::executor(), std::move(work), [&](std::exception_ptr) { done = true; });
    if (!AppTestSupport::runUntil([&] { return done; }, limit))
        throw std::runtime_error("the awaited work did not end");
}

}  // namespace DirectoryTesting

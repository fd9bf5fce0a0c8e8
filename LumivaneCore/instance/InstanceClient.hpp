#pragma once
// The viewer side of one connection to an instance: greets it, asks for its status, stops its
// capture, makes it quit, follows its rows. Requests and replies meet by id; a receive loop
// takes every frame off the connection, resumes the request a reply answers and hands batches
// and notices to the current row stream. State lives on a strand of the utility pool; the
// loop holds the client only weakly, so dropping the last owner closes the connection.
// Failures throw InstanceError.
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "Platform/AsyncStream.hpp"
#include "Platform/BootClock.hpp"
#include "Platform/CaughtException.hpp"
#include "diagnostics/AppLog.hpp"
#include "Platform/DnsSd.hpp"
#include "instance/DiscoveredInstance.hpp"
#include "instance/InstanceBrowser.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceError.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceRowStream.hpp"
#include "instance/InstanceStatus.hpp"
#include "instance/InstanceWire.hpp"
#include "instance/StreamSlot.hpp"
#include "rows/LogRow.hpp"

class InstanceClient : public std::enable_shared_from_this<InstanceClient> {
public:
    using Strand = asio::strand<asio::thread_pool::executor_type>;

    /// Connects and completes "hello", each step within `timeout` seconds: a DNS-SD service is
    /// resolved to its address through `dnsSd` first, then TCP and TLS, then "hello".
    static asio::awaitable<std::shared_ptr<InstanceClient>> connect(InstanceEndpoint to, InstanceKey key,
                                                                    double timeout, DnsSd& dnsSd = DnsSd::system());
    static asio::awaitable<std::shared_ptr<InstanceClient>> connect(std::string host, uint16_t port, InstanceKey key,
                                                                    double timeout);

    ~InstanceClient();
    InstanceClient(const InstanceClient&) = delete;
    InstanceClient& operator=(const InstanceClient&) = delete;

    asio::awaitable<InstanceStatus> status(double timeout);
    /// The status after the capture stopped.
    asio::awaitable<InstanceStatus> stopCapture(double timeout);
    /// On success the connection is closed.
    asio::awaitable<void> quit(double timeout);
    /// Follows the instance's rows from `resuming` (or from its first row). The stream is the
    /// current one before the request leaves, and the previous one ends as replaced.
    asio::awaitable<std::shared_ptr<InstanceRowStream>> rows(LumivaneLogLevel level, std::string filter,
                                                             std::optional<InstanceRowStream::Position> resuming,
                                                             double timeout);
    /// Closes the connection without waiting; waiting requests fail as the loop sees it.
    void close();

    /// 0 until "hello" succeeded, then 1.
    int64_t protocolVersion() const { return protocolVersion_.load(); }

    /// One found instance and what asking it gave.
    template <class Instance>
    struct SurveyEntry {
        Instance instance;
        std::variant<InstanceStatus, InstanceError> status;
    };
    /// Lists of found instances (each sorted by name); `instance.endpoint` is what to connect
    /// to. Dropping the stream stops the search.
    template <class Instance>
    using Instances = std::function<AsyncStream<std::vector<Instance>>(bool network)>;
    /// A search that finds nothing and ends at once (the default for instances DNS-SD cannot find).
    template <class Instance>
    static AsyncStream<std::vector<Instance>> noInstances(bool) {
        auto parts = AsyncStream<std::vector<Instance>>::make();
        parts.continuation.finish();
        return std::move(parts.stream);
    }

    /// How a survey's look passes its time: `look` waits out the seconds it is given (in
    /// `system()`, on a clock that counts sleep; cancellation cuts the look short). Suites end
    /// the look when they choose, and learn through `kept` when it has taken a list, so that
    /// no test races the look's time against a search.
    struct SurveyTiming {
        std::function<asio::awaitable<void>(double seconds)> look;
        /// Runs on the survey's executor each time the look keeps a newer list. Unset: nothing runs.
        std::function<void()> kept = {};

        static const SurveyTiming& system();
    };

    /// Looks for instances for `wait` seconds of `timing`, then asks every one in the last list
    /// for its status, each within 5 s per step, all at once. Never fails: each instance carries
    /// its own error. The result keeps the list's order. Without `instances` the search is `InstanceBrowser::instances`
    /// through `dnsSd`, which also resolves the services found; a search that fails or is not
    /// permitted finds nothing.
    template <class Instance = DiscoveredInstance>
    static asio::awaitable<std::vector<SurveyEntry<Instance>>> survey(InstanceKey key, bool network, double wait,
                                                                      Instances<Instance> instances = {},
                                                                      DnsSd& dnsSd = DnsSd::system(),
                                                                      SurveyTiming timing = SurveyTiming::system());

private:
    struct Pending;
    /// Keeps the newest list of `lists` for `wait` seconds of `timing`, then stops the search.
    template <class Instance>
    static asio::awaitable<std::vector<Instance>> lookFor(AsyncStream<std::vector<Instance>> lists, double wait,
                                                          SurveyTiming timing);
    /// connect, then status, each within 5 s; the client is closed either way.
    static asio::awaitable<std::variant<InstanceStatus, InstanceError>> ask(InstanceEndpoint endpoint, InstanceKey key,
                                                                            DnsSd& dnsSd);
    static asio::awaitable<void> sleepCountingSuspend(double seconds);
    explicit InstanceClient(std::shared_ptr<InstanceConnection> connection);

    asio::awaitable<void> hello(double timeout);
    /// Sends `op` (with `id`, or the next id) and waits for its reply; refused when not ok.
    asio::awaitable<InstanceReply> request(InstanceRequest request, bool hasId, double timeout);
    asio::awaitable<InstanceReply> requestOnStrand(InstanceRequest request, bool hasId, double timeout);
    asio::awaitable<std::shared_ptr<InstanceRowStream>> rowsOnStrand(
        LumivaneLogLevel level, std::string filter, std::optional<InstanceRowStream::Position> resuming,
        double timeout);
    asio::awaitable<InstanceStatus> statusRequest(std::string op, double timeout);
    void deliver(InstanceReply reply);
    void failAll(const InstanceError& error);

    static asio::awaitable<void> receiveLoop(std::weak_ptr<InstanceClient> client,
                                             std::shared_ptr<InstanceConnection> connection,
                                             std::shared_ptr<StreamSlot> slot);
    static asio::awaitable<std::optional<InstanceError>> receiveUntilEnd(std::weak_ptr<InstanceClient> client,
                                                                         std::shared_ptr<InstanceConnection> connection,
                                                                         std::shared_ptr<StreamSlot> slot);

    const std::shared_ptr<InstanceConnection> connection_;
    const std::shared_ptr<StreamSlot> slot_;
    Strand strand_;
    // On the strand only.
    uint64_t nextID_ = 1;
    std::map<uint64_t, std::shared_ptr<Pending>> waiting_;
    std::optional<InstanceError> ended_;
    std::atomic<int64_t> protocolVersion_{0};
};

template <class Instance>
asio::awaitable<std::vector<Instance>> InstanceClient::lookFor(AsyncStream<std::vector<Instance>> lists, double wait,
                                                               SurveyTiming timing) {
    using namespace asio::experimental::awaitable_operators;
    auto latest = std::make_shared<std::vector<Instance>>();
    auto finder = [](AsyncStream<std::vector<Instance>>& from, std::shared_ptr<std::vector<Instance>> into,
                     std::function<void()> kept) -> asio::awaitable<void> {
        try {
            while (auto list = co_await from.next()) {
                *into = std::move(*list);
                if (kept) kept();
            }
            // The search ended: keep its last list until the look is over.
            BootTimer idle(co_await asio::this_coro::executor, BootTimer::time_point::max());
            co_await idle.async_wait(asio::use_awaitable);
        } catch (...) {
            // Ended by the look's time limit, as a rule.
            AppLog::instance().debug("instance look ended: " + CaughtException::describe());
        }
    };
    auto look = finder(lists, latest, timing.kept);
    auto sleep = timing.look(wait);
    co_await (std::move(look) || std::move(sleep));
    co_return *latest;
}

template <class Instance>
asio::awaitable<std::vector<InstanceClient::SurveyEntry<Instance>>> InstanceClient::survey(
    InstanceKey key, bool network, double wait, Instances<Instance> instances, DnsSd& dnsSd, SurveyTiming timing) {
    if (!instances) {
        if constexpr (std::is_same_v<Instance, DiscoveredInstance>)
            instances = [&dnsSd](bool inNetwork) { return InstanceBrowser::instances(inNetwork, dnsSd); };
        else instances = &noInstances<Instance>;
    }
    auto lists = instances(network);
    auto found = co_await lookFor<Instance>(std::move(lists), wait, std::move(timing));
    const auto executor = co_await asio::this_coro::executor;
    std::vector<SurveyEntry<Instance>> results;
    for (auto& instance : found) results.push_back({instance, InstanceError::closed()});
    auto remaining = std::make_shared<size_t>(results.size());
    auto allDone = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
    for (size_t k = 0; k < results.size(); ++k) {
        auto child = ask(results[k].instance.endpoint, key, dnsSd);
        asio::co_spawn(executor, std::move(child),
                       [&results, k, remaining, allDone](std::exception_ptr e,
                                                         std::variant<InstanceStatus, InstanceError> status) {
                           if (!e) results[k].status = std::move(status);
                           if (--*remaining == 0) allDone->cancel();
                       });
    }
    while (*remaining > 0) {
        std::error_code ignored;
        co_await allDone->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_return results;
}

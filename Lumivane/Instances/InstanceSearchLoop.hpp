#pragma once
// The instance directory's search: one DNS-SD search stream at a time, opened again `retry`
// after it ends, each report handed to the directory on the GUI thread. A report comes only
// from the loop started last and only while it runs.
#include <functional>
#include <memory>
#include <optional>

#include <asio.hpp>

#include "Platform/Timekeeper.hpp"
#include "Support/GuiActor.hpp"
#include "instance/InstanceBrowser.hpp"

class InstanceSearchLoop {
public:
    /// A new stream of search reports; `network`: other computers of the local network too.
    using Searcher = std::function<InstanceBrowser::Search(bool network)>;
    using Deliver = std::function<void(const InstanceSearchUpdate&)>;

    /// The pauses between streams wait on `timekeeper`, the directory's.
    InstanceSearchLoop(Searcher searcher, Timekeeper& timekeeper);
    /// Stops the loop: nothing more is delivered.
    ~InstanceSearchLoop();
    InstanceSearchLoop(const InstanceSearchLoop&) = delete;
    InstanceSearchLoop& operator=(const InstanceSearchLoop&) = delete;

    /// Stops the running loop and starts one that hands every report to `deliver`.
    void start(bool network, Timekeeper::Duration retry, Deliver deliver);
    void stop();

private:
    static asio::awaitable<void> run(std::weak_ptr<Deliver> deliver, Searcher searcher, bool network,
                                     Timekeeper* timekeeper, Timekeeper::Duration retry);

    Searcher searcher_;
    Timekeeper& timekeeper_;
    std::optional<GuiActor::Task> task_;
    /// The running loop holds this weakly: a loop that wakes after a stop delivers nothing.
    std::shared_ptr<Deliver> deliver_;
};

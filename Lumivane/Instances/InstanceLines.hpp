#pragma once
// The instance directory's lines: one connection of the directory's own per listed origin. A
// line tries the keys the directory holds (the one that opened the origin last first), then
// asks for the status, pausing ten round trips between requests (between `poll` and
// `patience`), and after a failure tries again `retry` later, except when no key opens the
// instance (until the directory accepts a new key) or it is incompatible. What a line learns
// goes to the directory through the hooks it was given. Everything runs on the GUI thread;
// line tasks hold the lines weakly and end when they are gone.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "Instances/InstanceLineConnection.hpp"
#include "Instances/InstanceOrigin.hpp"
#include "Platform/Timekeeper.hpp"
#include "Support/GuiActor.hpp"
#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceError.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceStatus.hpp"

class InstanceLines {
public:
    using Connection = InstanceLineConnection;
    using Connector = InstanceLineConnector;
    /// Keys to try, each with the machine it was learnt from (none: this computer's own).
    using Keys = std::vector<std::pair<InstanceKey, std::optional<std::string>>>;

    /// The pacing of the lines, read anew before each pause.
    struct Pacing {
        Timekeeper::Duration poll;
        Timekeeper::Duration retry;
        Timekeeper::Duration patience;
    };
    /// What a line does after a failure, by where the failure left the origin's entry.
    enum class AfterFailure {
        retry,     ///< tries again `retry` later
        awaitKey,  ///< no key opens it: tries again only when the directory accepted a key meanwhile
        end,       ///< the instance will not be talked to: the line ends
    };
    /// What the lines ask of and tell their directory.
    struct Directory {
        /// Reads the keys anew: this computer's own first, then the other computers'.
        std::function<Keys()> keysToTry;
        /// How many keys opened an instance this run.
        std::function<int()> keysAccepted;
        /// Time limit of every connect and request, in seconds.
        std::function<double()> timeout;
        std::function<Pacing()> pacing;
        /// A status an origin reported, and whether this computer's key opened it.
        std::function<void(const InstanceStatus&, const InstanceOrigin&, bool thisMac)> status;
        /// A failure to connect or of a request, and what the line does after it.
        std::function<AfterFailure(const InstanceOrigin&, const InstanceError&)> failure;
    };

    /// One origin's line.
    struct Line {
        explicit Line(InstanceEndpoint endpoint) : endpoint(std::move(endpoint)) {}
        InstanceEndpoint endpoint;
        GuiActor::Task task;
        /// The connection while it holds.
        std::shared_ptr<Connection> client;
        /// The key that opened it.
        std::optional<InstanceKey> key;
    };

    InstanceLines(Directory directory, Connector connector, Timekeeper& timekeeper);
    /// Ends every line.
    ~InstanceLines();
    InstanceLines(const InstanceLines&) = delete;
    InstanceLines& operator=(const InstanceLines&) = delete;

    bool contains(const InstanceOrigin& origin) const { return lines_.contains(origin); }
    const Line* find(const InstanceOrigin& origin) const;
    /// Adds the origin's line and starts it (on a later turn); false when it has one.
    bool add(const InstanceOrigin& origin, const InstanceEndpoint& endpoint);
    /// Ends and removes the origin's line; false when it had none.
    bool drop(const InstanceOrigin& origin);
    /// Ends and removes every line.
    void clear();
    /// Starts the origin's line anew (a locked line once a new key is held).
    void restart(const InstanceOrigin& origin);

private:
    struct Opened {
        std::shared_ptr<Connection> client;
        InstanceKey key;
        std::optional<std::string> machine;
    };
    /// The key that last opened an origin: the key itself, and whether it was this computer's.
    struct Opener {
        InstanceKey key;
        bool own = true;
    };

    GuiActor::Task start(const InstanceOrigin& origin, const InstanceEndpoint& endpoint);
    /// Connects, polls and retries until the line ends.
    asio::awaitable<void> run(InstanceOrigin origin, InstanceEndpoint endpoint);
    /// Opens a connection with the first key that the instance takes; throws InstanceError.
    asio::awaitable<Opened> connect(InstanceOrigin origin, InstanceEndpoint endpoint);
    /// Asks for the status until a request fails otherwise than by time; that failure, or none
    /// when the line ended meanwhile.
    asio::awaitable<std::optional<InstanceError>> poll(InstanceOrigin origin, std::shared_ptr<Connection> client,
                                                       bool thisMac);

    Directory directory_;
    Connector connector_;
    Timekeeper& timekeeper_;
    std::unordered_map<InstanceOrigin, Line> lines_;
    std::unordered_map<InstanceOrigin, Opener> openers_;
    /// Line tasks hold the lines through this, weakly.
    std::shared_ptr<InstanceLines*> self_;
};

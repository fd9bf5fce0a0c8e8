#pragma once
// The instance directory's lines: one connection of the directory's own per listed origin. A
// line tries the keys the directory holds (the one that opened the origin last first), then
// asks for the status, pausing ten round trips between requests (between `poll` and
// `patience`), and after a failure tries again `retry` later, except when no key opens the
// instance (until the directory accepts a new key) or it is incompatible. What a line learns
// goes to the directory's entries through applyStatus and applyFailure. Everything runs on
// the GUI thread; line tasks hold the lines weakly and end when they are gone.
#include <memory>
#include <optional>
#include <unordered_map>

#include <asio.hpp>

#include "Instances/InstanceDirectory.hpp"

class InstanceLines {
public:
    using Connection = InstanceDirectory::Connection;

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

    InstanceLines(InstanceDirectory& directory, InstanceDirectory::Connector connector, Timekeeper& timekeeper);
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

    InstanceDirectory& directory_;
    InstanceDirectory::Connector connector_;
    Timekeeper& timekeeper_;
    std::unordered_map<InstanceOrigin, Line> lines_;
    std::unordered_map<InstanceOrigin, Opener> openers_;
    /// Line tasks hold the lines through this, weakly.
    std::shared_ptr<InstanceLines*> self_;
};

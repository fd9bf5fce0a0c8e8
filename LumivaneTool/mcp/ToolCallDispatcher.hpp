#pragma once
// What the MCP server hands tools/call requests to. The server decodes and encodes; the
// dispatcher picks the tool, checks its arguments and runs it against the capture engine.
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "engine/Cancellation.hpp"
#include "mcp/RPCRequest.hpp"
#include "mcp/ToolTable.hpp"

/// How a tool call runs beside the others.
enum class CallOrder {
    /// Whenever it comes, beside everything else: it reads, or changes nothing that others use.
    alongside,
    /// After every earlier call of this kind has ended, in the order they came.
    inOrder,
    /// In order too, but it first cancels the call of that order that is running (a stop).
    stopsRunning,
};

class ToolCallDispatcher {
public:
    virtual ~ToolCallDispatcher() = default;

    /// How a call of the tool `name` (absent: no name) runs beside the others.
    virtual CallOrder order(const std::optional<std::string>& name) const {
        (void)name;
        return CallOrder::alongside;
    }

    /// True when a capture engine stands behind the dispatcher; only then does `initialize`
    /// record the agent host's name.
    virtual bool hasEngine() const = 0;

    /// Records the name the agent host gave in `initialize` (not empty, at most 64 characters).
    /// Called on the main actor.
    virtual void setHostClient(std::string name) = 0;

    /// Answers one tools/call. Starts off the main actor; hops there for engine work itself.
    /// Refusals are results with isError set, never exceptions. Work that can stop early stops
    /// once `cancel` is cancelled (it may be null) and answers what it did.
    virtual asio::awaitable<ToolsCallResult> callTool(const RPCRequest& request,
                                                      std::shared_ptr<Cancellation> cancel) = 0;
};

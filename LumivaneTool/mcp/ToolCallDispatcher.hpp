#pragma once
// What the MCP server hands tools/call requests to. The server decodes and encodes; the
// dispatcher picks the tool, checks its arguments and runs it against the capture engine.
#include <string>

#include <asio/awaitable.hpp>

#include "mcp/RPCRequest.hpp"
#include "mcp/ToolTable.hpp"

class ToolCallDispatcher {
public:
    virtual ~ToolCallDispatcher() = default;

    /// True when a capture engine stands behind the dispatcher; only then does `initialize`
    /// record the agent host's name.
    virtual bool hasEngine() const = 0;

    /// Records the name the agent host gave in `initialize` (not empty, at most 64 characters).
    /// Called on the main actor.
    virtual void setHostClient(std::string name) = 0;

    /// Answers one tools/call. Starts off the main actor; hops there for engine work itself.
    /// Refusals are results with isError set, never exceptions.
    virtual asio::awaitable<ToolsCallResult> callTool(const RPCRequest& request) = 0;
};

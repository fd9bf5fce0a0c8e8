#pragma once
// The dispatcher of a build without the capture engine: tools/list shows every tool, and every
// call answers, as a tool error, that the tool is not available in this build yet.
#include "mcp/ToolCallDispatcher.hpp"

class UnavailableToolDispatcher final : public ToolCallDispatcher {
public:
    bool hasEngine() const override { return false; }
    void setHostClient(std::string) override {}
    asio::awaitable<ToolsCallResult> callTool(const RPCRequest& request, std::shared_ptr<Cancellation>) override;

    /// The refusal for a call of `name`: "Unknown tool: <name>" when no tool has that name,
    /// else a sentence saying the tool is not available yet.
    static ToolsCallResult refusal(const std::optional<std::string>& name);
};

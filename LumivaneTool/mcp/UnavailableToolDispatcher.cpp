/*
 * Answers each tool call with an error result and runs nothing: the name in the call, if there is
 * one, goes to a static function that picks one of three texts by looking it up in the tool table.
 */
#include "mcp/UnavailableToolDispatcher.hpp"

asio::awaitable<ToolsCallResult> UnavailableToolDispatcher::callTool(const RPCRequest& request,
                                                                     std::shared_ptr<Cancellation>) {
    co_return refusal(request.params ? request.params->name : std::nullopt);
}

ToolsCallResult UnavailableToolDispatcher::refusal(const std::optional<std::string>& name) {
    if (!name) return ToolsCallResult::text("Unknown tool: (none)", true);
    if (!findTool(*name)) return ToolsCallResult::text("Unknown tool: " + *name, true);
    return ToolsCallResult::text(*name + " is not available in this build of lumivane yet: the capture engine is not "
                                         "part of it. Nothing was captured or changed.",
                                 true);
}

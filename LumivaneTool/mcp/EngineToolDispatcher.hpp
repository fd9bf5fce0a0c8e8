#pragma once
// The tool calls of the MCP server: picks the tool by its exact name, completes and checks the
// arguments, runs one capture-engine operation on the engine's executor and wraps its answer as
// one text block. Failures are results marked as errors with a sentence that says what to do
// next, never JSON-RPC errors.
#include <memory>
#include <optional>
#include <string>

#include "engine/CaptureStatus.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "mcp/ToolCallDispatcher.hpp"

class EngineToolDispatcher final : public ToolCallDispatcher {
public:
    /// `engine` may be null: then every tool but list_devices is refused.
    EngineToolDispatcher(LogCaptureEngine::Enumerate enumerate, std::shared_ptr<LogCaptureEngine> engine);

    bool hasEngine() const override { return engine_ != nullptr; }
    void setHostClient(std::string name) override;
    CallOrder order(const std::optional<std::string>& name) const override;
    asio::awaitable<ToolsCallResult> callTool(const RPCRequest& request, std::shared_ptr<Cancellation> cancel) override;

    /// The status as a JSON text block, not marked as an error.
    static ToolsCallResult statusResult(const CaptureStatus& status);
    /// The search's answer as a JSON text block, or its refusal marked as an error.
    static ToolsCallResult searchResult(const std::expected<SearchResponse, ToolError>& search);

    /// A text is blank when nothing but tabs and space separators is in it.
    static bool isBlank(const std::optional<std::string>& text);
    /// Absent gives the default; below 0 gives 0; above 65535 gives 65535.
    static uint16_t port(std::optional<int64_t> value, uint16_t fallback);
    /// Exactly "default", "info" or "debug"; anything else gives the fallback.
    static CaptureLevel level(const std::optional<std::string>& text, CaptureLevel fallback);

    static constexpr std::string_view noEngineText = "capture engine is not available in this context";
    static constexpr std::string_view encodeFailureText = "failed to encode tool result";

private:
    LogCaptureEngine::Enumerate enumerate_;
    std::shared_ptr<LogCaptureEngine> engine_;
};

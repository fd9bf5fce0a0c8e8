#pragma once
// A refused tool operation: one sentence for the agent, shown unchanged.
#include <string>

struct ToolError {
    std::string message;
    bool operator==(const ToolError&) const = default;
};

#pragma once
// A refused tool operation: one sentence for the agent, shown unchanged.
#include <string>

struct ToolError {
    std::string text;
    bool operator==(const ToolError&) const = default;
};

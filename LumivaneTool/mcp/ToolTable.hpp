#pragma once
// The twelve MCP tools as tools/list shows them (name, description, input schema), and the
// records of tool lists and tool results. The descriptions are part of the interface: agents
// read them to decide what to call.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

struct InputSchema {
    struct Property {
        std::string type;  ///< "string" or "integer"
        std::string description;
        std::optional<std::vector<std::string>> enumValues;  ///< JSON key "enum"
        bool operator==(const Property&) const = default;
    };

    std::string type = "object";
    /// Written in this order; always written, as {} when empty.
    std::vector<std::pair<std::string, Property>> properties;
    std::optional<std::vector<std::string>> required;
    bool operator==(const InputSchema&) const = default;
};

/// What a host may assume of a tool before it calls it. Every hint is written: a host takes an
/// absent one as its unsafe default (destructive, open world).
struct ToolAnnotations {
    /// It changes nothing: neither the store nor the capture.
    bool readOnlyHint = false;
    /// It may remove rows: it empties or deletes the store, or replaces the capture.
    bool destructiveHint = false;
    /// A second call with the same arguments does nothing more than the first.
    bool idempotentHint = false;
    /// It reaches beyond this process and its files: a device, a daemon, another computer.
    bool openWorldHint = false;
    bool operator==(const ToolAnnotations&) const = default;
};

struct ToolDescriptor {
    std::string name;
    std::string description;
    InputSchema inputSchema;
    /// A short name for people.
    std::string title = {};
    ToolAnnotations annotations = {};
    bool operator==(const ToolDescriptor&) const = default;
};

struct ToolsListResult {
    std::vector<ToolDescriptor> tools;
    bool operator==(const ToolsListResult&) const = default;
};

struct ToolsCallResult {
    struct ContentBlock {
        std::string type = "text";
        std::string text;
        bool operator==(const ContentBlock&) const = default;
    };
    std::vector<ContentBlock> content;
    /// Always written, also when false.
    bool isError = false;
    bool operator==(const ToolsCallResult&) const = default;

    /// One text block.
    static ToolsCallResult text(std::string text, bool isError);
};

/// The schema of a tool without arguments: type "object", no properties, no "required".
const InputSchema& emptySchema();

/// The twelve tools in their fixed order; the same whatever the client or the engine.
std::span<const ToolDescriptor> toolTable();

/// The tool of that exact name (case-sensitive), or nothing.
const ToolDescriptor* findTool(std::string_view name);

void to_json(nlohmann::ordered_json& json, const InputSchema::Property& property);
void to_json(nlohmann::ordered_json& json, const InputSchema& schema);
void to_json(nlohmann::ordered_json& json, const ToolAnnotations& annotations);
void to_json(nlohmann::ordered_json& json, const ToolDescriptor& descriptor);
void to_json(nlohmann::ordered_json& json, const ToolsListResult& result);
void to_json(nlohmann::ordered_json& json, const ToolsCallResult::ContentBlock& block);
void to_json(nlohmann::ordered_json& json, const ToolsCallResult& result);

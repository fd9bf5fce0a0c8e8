#pragma once
// How to register the tool shipped with the app (lumivane-mcp) as the MCP server "Lumivane" in
// four AI tools: one instruction line and a ready-to-paste snippet per tool. The path goes into
// the terminal snippet between double quotes with the characters the shell still reads there
// (\ " $ `) escaped, and into the JSON snippets JSON-escaped, so a folder name is never run.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace SetupHelp {

enum class Tool { claudeCode, cursor, vscode, claudeDesktop };

inline constexpr std::array<Tool, 4> allTools = {Tool::claudeCode, Tool::cursor, Tool::vscode, Tool::claudeDesktop};

/// "claudeCode", "cursor", "vscode", "claudeDesktop".
std::string_view rawValue(Tool tool);
/// Exactly one of the raw values, case included; no value for any other text.
std::optional<Tool> fromRawValue(std::string_view text);
/// The tab's label: "Claude Code", "Cursor", "VS Code", "Claude Desktop".
std::string_view label(Tool tool);

struct Text {
    std::string instruction;
    std::string snippet;
    bool operator==(const Text&) const = default;
};

/// The instruction line and the snippet for `tool`, pointing at `toolPath`. No snippet ends in
/// a line end.
Text setupText(Tool tool, std::string_view toolPath);

/// `text` between double quotes, with \ " $ and ` escaped: one word for a POSIX shell.
std::string shellQuoted(std::string_view text);
/// `text` as the inside of a JSON string.
std::string jsonEscaped(std::string_view text);

/// lumivane-mcp beside the running program when it is executable there, else the one in the
/// install folder's bin/.
std::string toolPath();

/// The command line that runs the tool `lumivane` of `toolPath`'s folder with `arguments`: the
/// program the user has, where it stands. Its path is quoted for the shell only when it holds
/// more than letters, digits and / . _ + -.
std::string toolCommand(std::string_view toolPath, std::string_view arguments);

inline constexpr const char* title = "Let your AI investigate your computer";
inline constexpr const char* paragraph =
    "Connect Lumivane, and Claude, Cursor, or any MCP-capable tool can search your computer's whole log firehose "
    "itself — pinpointing what's actually going wrong inside your app or the system, with no copy-pasting and far "
    "fewer tokens spent guessing.";
inline constexpr const char* linkText = "What's an MCP server?";
inline constexpr const char* mcpSite = "https://modelcontextprotocol.io";

}  // namespace SetupHelp

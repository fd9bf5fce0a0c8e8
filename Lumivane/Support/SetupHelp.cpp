/*
 * Makes the texts that tell a user how to register the `lumivane-mcp` program with each supported
 * tool. `setupText` pairs an instruction with either a shell command or a JSON snippet, and
 * escapes the program's path for whichever it is. `toolPath` supplies that path, and `toolCommand`
 * turns it into a command line for the `lumivane` program in the same directory. Only `toolPath`
 * looks at the file system; the rest depends on its arguments alone.
 */
#include "Support/SetupHelp.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "Platform/ExternalTools.hpp"

#ifndef LUMIVANE_INSTALL_PREFIX
// Used when the build does not define the prefix; `toolPath` falls back on it.
#define LUMIVANE_INSTALL_PREFIX "/usr/local"
#endif

namespace SetupHelp {

namespace {

// Both heads stop inside an open string and leave three braces open. The escaped path follows, and
// `tail` closes the quote and the braces, so a change to the nesting of one needs the same change
// in the other.
constexpr std::string_view serversHead = "{\n  \"mcpServers\": {\n    \"Lumivane\": {\n      \"command\": \"";
constexpr std::string_view typedServersHead =
    "{\n  \"servers\": {\n    \"Lumivane\": {\n      \"type\": \"stdio\",\n      \"command\": \"";
constexpr std::string_view tail = "\"\n    }\n  }\n}";

}  // namespace

// `fromRawValue` reads these back, so they must stay distinct.
std::string_view rawValue(Tool tool) {
    switch (tool) {
    case Tool::claudeCode: return "claudeCode";
    case Tool::cursor: return "cursor";
    case Tool::vscode: return "vscode";
    case Tool::claudeDesktop: return "claudeDesktop";
    }
    return {};
}

// The match is exact, case included, and only tools listed in `allTools` can be found.
std::optional<Tool> fromRawValue(std::string_view text) {
    for (const Tool tool : allTools)
        if (rawValue(tool) == text) return tool;
    return std::nullopt;
}

std::string_view label(Tool tool) {
    switch (tool) {
    case Tool::claudeCode: return "Claude Code";
    case Tool::cursor: return "Cursor";
    case Tool::vscode: return "VS Code";
    case Tool::claudeDesktop: return "Claude Desktop";
    }
    return {};
}

// For example, /opt/a$b becomes "/opt/a\$b", quotes included, which the shell reads as the
// original path.
std::string shellQuoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Inside double quotes a POSIX shell still reads these four.
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string jsonEscaped(std::string_view text) {
    // Bytes that are not UTF-8 cannot be carried by JSON: they become U+FFFD.
    const std::string quoted =
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // `dump` puts quotes round the text, and the templates have their own, so the outer two come
    // off: a"b is dumped as the six characters "a\"b" and the middle four are kept. An empty text
    // is dumped as two quotes and gives an empty result.
    return quoted.substr(1, quoted.size() - 2);
}

Text setupText(Tool tool, std::string_view toolPath) {
    const std::string json = jsonEscaped(toolPath);
    switch (tool) {
    // Takes the raw path, not `json`: a shell has its own quoting rules.
    case Tool::claudeCode: return {"Run in your terminal:", "claude mcp add -s user Lumivane " + shellQuoted(toolPath)};
    case Tool::cursor:
        return {"Create or edit ~/.cursor/mcp.json:", std::string(serversHead) + json + std::string(tail)};
    case Tool::vscode:
        return {"Run the “MCP: Open User Configuration” command (Ctrl+Shift+P), then add:",
                std::string(typedServersHead) + json + std::string(tail)};
    case Tool::claudeDesktop:
        return {"In Claude Desktop, open Settings → Developer → Edit Config, then add:",
                std::string(serversHead) + json + std::string(tail)};
    }
    return {};
}

// The copy beside the running program comes first, so a build or install in another place names
// its own. The path under the prefix is returned without a check that it exists.
std::string toolPath() {
    const std::string beside = ExternalTools::besideExecutable("lumivane-mcp");
    if (ExternalTools::isExecutable(beside)) return beside;
    return std::string(LUMIVANE_INSTALL_PREFIX) + "/bin/lumivane-mcp";
}

// Swaps the file name and keeps the directory: /usr/bin/lumivane-mcp with `status` gives
// /usr/bin/lumivane status. Without a slash the bare name is left for the shell to look up.
// `arguments` are added as they are, so the caller quotes them where needed.
std::string toolCommand(std::string_view toolPath, std::string_view arguments) {
    const size_t slash = toolPath.rfind('/');
    const std::string program =
        (slash == std::string_view::npos ? std::string() : std::string(toolPath.substr(0, slash + 1))) + "lumivane";
    // Quotes appear only when a character calls for them, such as the space in /opt/my apps/. The
    // cast matters because isalnum is undefined for negative char values.
    const bool plain = std::all_of(program.begin(), program.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("/._+-").find(c) != std::string_view::npos;
    });
    return (plain ? program : shellQuoted(program)) + " " + std::string(arguments);
}

}  // namespace SetupHelp

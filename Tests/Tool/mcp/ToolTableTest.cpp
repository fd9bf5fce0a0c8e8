// The tool table as an agent on this machine reads it: its descriptions speak of what a Linux
// computer has (the journal, systemd units, its programs and C sources), never of the other
// platform's things, while the names an agent calls stay as they are.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/TestSupport.hpp"
#include "engine/QueryNotes.hpp"
#include "mcp/MCPServer.hpp"
#include "mcp/ToolTable.hpp"

namespace tool_table_test {

namespace {

/// Every text an agent reads in tools/list, named by where it stands.
std::vector<std::pair<std::string, std::string>> descriptions() {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& tool : toolTable()) {
        texts.emplace_back(tool.name, tool.description);
        for (const auto& [name, property] : tool.inputSchema.properties)
            texts.emplace_back(tool.name + "." + name, property.description);
    }
    return texts;
}

TEST(ToolTableTest, NoDescriptionNamesTheOtherPlatformsThings) {
    // Names a Linux agent would look for in vain: the other platform's log tools, frameworks,
    // processes, identifiers, source files and services.
    const struct {
        const char* what;
        std::regex pattern;
    } foreign[] = {
        {"OSLog", std::regex("OSLog|os_log")},
        {"an Apple subsystem", std::regex(R"(com\.apple\.)")},
        {"a macOS process", std::regex(R"(\b(cloudd|backupd|launchd|mDNSResponder|WindowServer|kernel_task)\b)")},
        {"a Swift source", std::regex(R"(\.swift\b)")},
        {"a Swift signature", std::regex(R"(\w\((\w+:)+\))")},
        {"the log command", std::regex(R"(`log (stream|show|collect)\b)")},
        {"a sysdiagnose", std::regex("sysdiagnose")},
        {"the Console app", std::regex(R"(\bConsole\b)")},
        {"a Mac", std::regex(R"(\b(Mac|Macs|macOS|this Mac)\b)")},
        {"a Mac host name", std::regex(R"(\b[\w-]*mac[\w-]*\.local\b)", std::regex::icase)},
        {"the Apple archive", std::regex(R"(Apple (unified-)?log archive)")},
        {"Bonjour, launchd or the Keychain", std::regex(R"(\b(Bonjour|LaunchAgent|launchctl|Keychain|Finder)\b)")},
    };
    for (const auto& [where, text] : descriptions())
        for (const auto& name : foreign)
            EXPECT_FALSE(std::regex_search(text, name.pattern)) << where << " names " << name.what << ": " << text;
}

TEST(ToolTableTest, TheExamplesAreThoseOfThisMachine) {
    const auto text = [](std::string_view tool, std::string_view property = {}) {
        for (const auto& [where, description] : descriptions())
            if (where == (property.empty() ? std::string(tool) : std::string(tool) + "." + std::string(property)))
                return description;
        return std::string();
    };
    const struct {
        std::string text;
        const char* example;
    } cases[] = {
        {text("search_logs"), "`process:NetworkManager timeout`"},
        {text("search_logs"), "`file:importer.c`"},
        {text("search_logs"), "the systemd unit of a journal row"},
        {text("search_logs", "subsystem"), "'NetworkManager.service'"},
        {text("search_logs", "query"), "file:importer.c"},
        {text("start_capture"), "this computer's journal by default"},
        {text("connect_remote_mac"), "\"process:sshd error\""},
        {text("load_file"), "a saved journal directory"},
    };
    for (const auto& c : cases) EXPECT_NE(c.text.find(c.example), std::string::npos) << c.example << " in " << c.text;
    // The names an agent calls by stay.
    EXPECT_NE(findTool("connect_remote_mac"), nullptr);
    EXPECT_EQ(toolTable().size(), 12u);
}

// The query rules an agent reads in search_logs's description and the server's instructions,
// and a person in the README, are the same words; so is what the README says of the levels.
TEST(ToolTableTest, TheQueryRulesAreTheSameWordsInTheDescriptionTheInstructionsAndTheReadme) {
    const auto oneLine = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            const bool space = c == ' ' || c == '\n';
            if (!space) out += c;
            else if (!out.empty() && out.back() != ' ') out += ' ';
        }
        return out;
    };
    const std::string readme = oneLine(TestSupport::readFile(TestSupport::fixturePath("../../README.md")));
    const std::string rules = QueryNotes::rules;
    ASSERT_TRUE(rules.starts_with("Query rules: words, field names and level names ignore letter case, while field "
                                  "and context values"));
    EXPECT_NE(findTool("search_logs")->description.find(rules), std::string::npos);
    EXPECT_NE(MCPServer::instructions().find(rules), std::string::npos);
    EXPECT_NE(readme.find(rules), std::string::npos) << "the README's query rules differ";
    EXPECT_NE(readme.find(QueryNotes::levelNames), std::string::npos) << "the README's levels differ";
}

}  // namespace

}  // namespace tool_table_test

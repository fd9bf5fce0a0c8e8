// The snippets for the four AI tools: exact texts, the quoting of awkward paths (a POSIX shell
// gets back exactly the path and runs nothing inside it; JSON parses back to it) and the tool path.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "Platform/ExternalTools.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/SetupHelp.hpp"
#include "Support/TestSupport.hpp"

namespace setup_help_test {

namespace {

using SetupHelp::Tool;

// Contains nothing that a shell or JSON would need escaped, so the expected texts can be put
// together by plain concatenation.
const std::string plainPath = "/usr/local/bin/lumivane-mcp";

TEST(SetupHelpTest, FourToolsWithTheirTextsForAPlainPath) {
    // Cursor and Claude Desktop get this same object; VS Code's has another outer key and a type
    // entry.
    const std::string servers = "{\n  \"mcpServers\": {\n    \"Lumivane\": {\n      \"command\": \"" + plainPath +
                                "\"\n    }\n  }\n}";
    EXPECT_EQ(SetupHelp::setupText(Tool::claudeCode, plainPath),
              (SetupHelp::Text{"Run in your terminal:", "claude mcp add -s user Lumivane \"" + plainPath + "\""}));
    EXPECT_EQ(SetupHelp::setupText(Tool::cursor, plainPath),
              (SetupHelp::Text{"Create or edit ~/.cursor/mcp.json:", servers}));
    EXPECT_EQ(SetupHelp::setupText(Tool::claudeDesktop, plainPath),
              (SetupHelp::Text{"In Claude Desktop, open Settings → Developer → Edit Config, then add:", servers}));
    EXPECT_EQ(SetupHelp::setupText(Tool::vscode, plainPath),
              (SetupHelp::Text{"Run the “MCP: Open User Configuration” command (Ctrl+Shift+P), then add:",
                               "{\n  \"servers\": {\n    \"Lumivane\": {\n      \"type\": \"stdio\",\n      "
                               "\"command\": \"" +
                                   plainPath + "\"\n    }\n  }\n}"}));
    // The head and tail lengths the layout is made of.
    EXPECT_EQ(servers.size(), 56 + plainPath.size() + 13);
    EXPECT_EQ(SetupHelp::setupText(Tool::vscode, plainPath).snippet.size(), 76 + plainPath.size() + 13);
    for (const Tool tool : SetupHelp::allTools)
        EXPECT_FALSE(SetupHelp::setupText(tool, plainPath).snippet.ends_with('\n')) << SetupHelp::rawValue(tool);
}

TEST(SetupHelpTest, RawValuesAndLabels) {
    // Must stay in the order of SetupHelp::allTools, because the loop pairs the two by index.
    const std::pair<const char*, const char*> expected[] = {{"claudeCode", "Claude Code"},
                                                            {"cursor", "Cursor"},
                                                            {"vscode", "VS Code"},
                                                            {"claudeDesktop", "Claude Desktop"}};
    for (size_t i = 0; i < SetupHelp::allTools.size(); ++i) {
        EXPECT_EQ(SetupHelp::rawValue(SetupHelp::allTools[i]), expected[i].first);
        EXPECT_EQ(SetupHelp::label(SetupHelp::allTools[i]), expected[i].second);
        EXPECT_EQ(SetupHelp::fromRawValue(expected[i].first), SetupHelp::allTools[i]);
    }
    // Reading a raw value is exact: other case, a trailing space or the visible label give nullopt
    // instead of a nearby match.
    for (const char* text : {"", "ClaudeCode", "claudecode", "VSCODE", "cursor ", "Claude Code"})
        EXPECT_EQ(SetupHelp::fromRawValue(text), std::nullopt) << text;
}

struct PathCase {
    const char* name;
    std::string path;
};
// GoogleTest finds this by argument lookup and uses it in failure messages. The path is printed
// escaped, so a tab or a backslash in it stays visible.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name << ": " << ::testing::PrintToString(c.path); }

class SetupHelpPathTest : public testing::TestWithParam<PathCase> {};

// Every path reaches the shell and the JSON reader unchanged; nothing in it runs.
TEST_P(SetupHelpPathTest, TheSnippetsCarryThePathExactly) {
    TestSupport::TempDir dir;
    // The path is only text and no such file is created. What counts is whether it survives
    // quoting, not whether it exists.
    const std::string path = dir.path() + GetParam().path;
    const auto terminal = SetupHelp::setupText(Tool::claudeCode, path).snippet;
    const std::string prefix = "claude mcp add -s user Lumivane ";
    // An ASSERT, because the substr that follows cuts by the prefix's length and would otherwise
    // take the wrong part of the command.
    ASSERT_TRUE(terminal.starts_with(prefix));
    // The shell prints the quoted word it was given (in the folder, so a "touch x" would land there).
    const std::string script = "cd \"$0\" && printf '%s' " + terminal.substr(prefix.size());
    const std::string out = dir.file("printed");
    // With sh -c, the argument after the script becomes $0. The folder gets in that way without
    // being quoted into the script, so the only quoting under test is that of the snippet. As
    // printf '%s' adds no newline, the file must equal the path byte for byte.
    ASSERT_EQ(TestSupport::runToEnd({"/bin/sh", "-c", script + " > printed", dir.path()}, {}, dir.file("sh.err")), 0)
        << TestSupport::readFile(dir.file("sh.err"));
    EXPECT_EQ(TestSupport::readFile(out), path);
    EXPECT_FALSE(std::filesystem::exists(dir.file("x"))) << "a command inside the path ran";
    // Looks in the test's own working folder too, in case a command ran before the cd or outside
    // the shell.
    EXPECT_FALSE(std::filesystem::exists("x"));

    for (const Tool tool : {Tool::cursor, Tool::vscode, Tool::claudeDesktop}) {
        const auto snippet = SetupHelp::setupText(tool, path).snippet;
        // With exceptions switched off, bad JSON gives a discarded value, and the next line can
        // then report the snippet that failed.
        const auto parsed = nlohmann::json::parse(snippet, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << snippet;
        // VS Code names its outer object "servers" and the other two "mcpServers", so whichever is
        // present is used.
        const auto& servers = parsed.contains("servers") ? parsed["servers"] : parsed["mcpServers"];
        EXPECT_EQ(servers["Lumivane"]["command"], path) << SetupHelp::rawValue(tool);
    }
    // Cursor and Claude Desktop share their snippet.
    EXPECT_EQ(SetupHelp::setupText(Tool::cursor, path).snippet,
              SetupHelp::setupText(Tool::claudeDesktop, path).snippet);

    // The commands to copy run `lumivane` of the same folder, the path one word for the shell.
    const std::string command = SetupHelp::toolCommand(path, "key");
    // printf repeats its format for each argument, so every word gets a line of its own. "/My
    // Apps/Lumivane 2/lumivane" left unquoted would break into several lines instead of the
    // expected two, the program and "key".
    ASSERT_EQ(
        TestSupport::runToEnd({"/bin/sh", "-c", "cd \"$0\" && printf '%s\\n' " + command + " > printed", dir.path()},
                              {}, dir.file("sh.err")),
        0)
        << TestSupport::readFile(dir.file("sh.err"));
    // Cutting at the last slash leaves the folder: for "/plain/lumivane-mcp" the first line ends
    // in "/plain/lumivane".
    EXPECT_EQ(TestSupport::readFile(out), path.substr(0, path.rfind('/')) + "/lumivane\nkey\n") << command;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x"))) << "a command inside the path ran";
}

// Each case is awkward for at least one reader, apart from the plain one. The two with touch would
// leave a file named x if the shell ran them, and $HOME would be replaced inside double quotes.
// Backslashes and double quotes need escaping for the shell and for JSON alike, while a raw tab is
// not allowed inside a JSON string.
INSTANTIATE_TEST_SUITE_P(Paths, SetupHelpPathTest,
                         testing::Values(PathCase{"Plain", "/plain/lumivane-mcp"},
                                         PathCase{"Spaces", "/My Apps/Lumivane 2/lumivane-mcp"},
                                         PathCase{"CommandSubstitution", "/$(touch x)/lumivane-mcp"},
                                         PathCase{"Backticks", "/`touch x`/lumivane-mcp"},
                                         PathCase{"Variable", "/$HOME/lumivane-mcp"},
                                         PathCase{"DoubleQuotes", "/say \"hi\"/lumivane-mcp"},
                                         PathCase{"Backslashes", "/back\\slash\\/lumivane-mcp"},
                                         PathCase{"SingleQuote", "/it's/lumivane-mcp"},
                                         PathCase{"TabAndAccents", "/tab\there/ünïcode/lumivane-mcp"}),
                         TestSupport::caseName);

// Spaces, parentheses and UTF-8 letters need no escape between double quotes, so the path must
// appear unchanged and readable in each snippet.
TEST(SetupHelpTest, PathsWithoutSpecialCharactersStayByteIdentical) {
    const std::string path = "/opt/My Tools (v2)/ünïcode/lumivane-mcp";
    EXPECT_NE(SetupHelp::setupText(Tool::claudeCode, path).snippet.find("\"" + path + "\""), std::string::npos);
    for (const Tool tool : {Tool::cursor, Tool::vscode, Tool::claudeDesktop})
        EXPECT_NE(SetupHelp::setupText(tool, path).snippet.find("\"" + path + "\""), std::string::npos);
    // Dollar, backtick, double quote and backslash keep their meaning inside a shell's double
    // quotes, so each gets a backslash in front. The letters between them stay as they are.
    EXPECT_EQ(SetupHelp::shellQuoted("a$b`c\"d\\e"), "\"a\\$b\\`c\\\"d\\\\e\"");
    // JSON leaves the dollar and the backtick alone but needs the newline written as backslash and
    // n, which is why the two escapes are separate functions.
    EXPECT_EQ(SetupHelp::jsonEscaped("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

// Quotes are added only when the path needs them: the first two stay bare, and the space in "My
// Tools" brings them in. The subcommand stays outside the quotes as a word of its own.
TEST(SetupHelpTest, ToolCommandsNameTheProgramBesideTheTool) {
    EXPECT_EQ(SetupHelp::toolCommand(plainPath, "serve"), "/usr/local/bin/lumivane serve");
    EXPECT_EQ(SetupHelp::toolCommand("/home/ann/src/lv/build/default/bin/lumivane-mcp", "key"),
              "/home/ann/src/lv/build/default/bin/lumivane key");
    EXPECT_EQ(SetupHelp::toolCommand("/opt/My Tools/bin/lumivane-mcp", "serve"),
              "\"/opt/My Tools/bin/lumivane\" serve");
}

TEST(SetupHelpTest, TheToolBesideTheAppOrTheInstallFolders) {
    TestSupport::TempDir dir;
    // The override folder is the test's own and starts out empty, so the first lookup has to fall
    // through to the other places.
    TestSupport::ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", dir.path());
    // Nothing executable beside us: the install folder's.
    const std::string beside = ExternalTools::besideExecutable("lumivane-mcp");
    // A build may have put the real tool beside the test program. It would then be found before
    // the install folder, so the fallback is checked only where there is none.
    if (!ExternalTools::isExecutable(beside)) {
        EXPECT_TRUE(SetupHelp::toolPath().ends_with("/bin/lumivane-mcp"));
        EXPECT_TRUE(SetupHelp::toolPath().starts_with("/")) << SetupHelp::toolPath();
    }
    // Same name and place but without the execute bit, which must be enough for the lookup to pass
    // over it.
    TestSupport::writeFile(dir.file("lumivane-mcp"), "#!/bin/sh\n", 0644);
    EXPECT_NE(SetupHelp::toolPath(), dir.file("lumivane-mcp")) << "not executable";
    ::chmod(dir.file("lumivane-mcp").c_str(), 0755);
    // Only the mode has changed since the last call, so toolPath must look at the disk again
    // instead of keeping its earlier answer.
    EXPECT_EQ(SetupHelp::toolPath(), dir.file("lumivane-mcp"));
}

}  // namespace

}  // namespace setup_help_test

#include <gtest/gtest.h>

#include "decoders/ConsoleBridge.hpp"
#include "decoders/LumivaneTail.hpp"

namespace console_bridge_test {

namespace {

using L = LumivaneLogLevel;

TEST(ConsoleBridgeTest, RowFromPartsCutsTheTail) {
    const std::string marker(tailMarker);
    struct Case {
        std::string name;
        LogRow built, expected;
    };
    const std::vector<Case> cases = {
        {"no tail: message unchanged, no kind",
         ConsoleBridge::logRow(10.5, L::Warning, "net", "http", "Editor", 812, " hello "),
         ConsoleBridge::logRow(10.5, L::Warning, " hello ",
                               {.process = "Editor", .subsystem = "net", .category = "http", .pid = 812})},
        {"tail without kind is a plain log",
         ConsoleBridge::logRow(1, L::Info, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               "hi " + marker + R"({"ln":3,"app":"x"})"),
         ConsoleBridge::logRow(1, L::Info, "hi", {.context = RowContext{{"app", "x"}}, .line = 3, .kind = "Log"})},
        {"app start", ConsoleBridge::logRow(1, L::Info, "s", "c", "p", -4, "up " + marker + R"({"kind":"appStart"})"),
         ConsoleBridge::logRow(1, L::Info, "up",
                               {.process = "p", .subsystem = "s", .category = "c", .kind = "AppStarted", .pid = -4})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.built, c.expected);
    }
    // Given as parts, every column is taken as it stands: no splitting, no kind translation.
    const auto plain = ConsoleBridge::logRow(2, L::Debug, "m " + marker + "{}", {.line = 0, .kind = "appStart"});
    EXPECT_EQ(plain.message, "m " + marker + "{}");
    EXPECT_EQ(plain.s5, "appStart");
    EXPECT_EQ(plain.s7, "0");
    EXPECT_FALSE(plain.s6);
}

TEST(ConsoleBridgeTest, OriginLabel) {
    struct Case {
        std::string name;
        ConsoleBridge::Fields fields;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"everything",
         {.process = "Editor", .subsystem = "alpha", .category = "beta", .pid = 812},
         "alpha.beta \u2014 Editor[812]"},
        {"category only, no pid", {.process = "Editor", .category = "beta"}, "beta \u2014 Editor"},
        {"process only", {.process = "Editor"}, "Editor"},
        {"the kernel names itself once", {.process = "kernel", .subsystem = "kernel"}, "kernel"},
        {"a journal row: the unit, the program once",
         {.process = "sshd", .subsystem = "ssh.service", .category = "sshd", .pid = 812},
         "ssh.service \u2014 sshd[812]"},
        {"a name that only starts as the process", {.process = "ssh", .subsystem = "sshd"}, "sshd \u2014 ssh"},
        {"empty subsystem", {.process = "p", .subsystem = "", .category = "net"}, "net \u2014 p"},
        {"empty location has no dash", {.process = "p", .subsystem = "", .category = ""}, "p"},
        {"no process", {.pid = 7}, "?[7]"},
        {"empty process stays empty", {.process = ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConsoleBridge::originLabel(ConsoleBridge::logRow(0, L::Info, "", c.fields)), c.label);
    }
    LogRow emptyPid;
    emptyPid.s0 = "p";
    emptyPid.s6 = "";
    EXPECT_EQ(ConsoleBridge::originLabel(emptyPid), "p[]");
}

}  // namespace

}  // namespace console_bridge_test

#include <gtest/gtest.h>

#include "Platform/ExternalTools.hpp"
#include "Support/TestSupport.hpp"

namespace external_tools_test {

namespace {

TEST(ExternalToolsTest, OverrideFolderTakesThePlaceOfSystemPaths) {
    TestSupport::TempDir fakes;
    TestSupport::writeFile(fakes.file("xcrun"), "#!/bin/sh\n", 0755);
    TestSupport::writeFile(fakes.file("go-ios"), "not executable", 0644);
    {
        TestSupport::ScopedEnv env("LUMIVANE_TOOL_OVERRIDES", nullptr);
        EXPECT_EQ(ExternalTools::resolve("/usr/bin/xcrun"), "/usr/bin/xcrun");
        EXPECT_EQ(ExternalTools::logTool(), ExternalTools::executableDirectory() + "/lumivane-log");
    }
    TestSupport::ScopedEnv env("LUMIVANE_TOOL_OVERRIDES", fakes.path());
    EXPECT_EQ(ExternalTools::resolve("/usr/bin/xcrun"), fakes.file("xcrun"));
    EXPECT_EQ(ExternalTools::resolve("/usr/bin/xcode-select"), "/usr/bin/xcode-select");
    EXPECT_EQ(ExternalTools::besideExecutable("go-ios"), ExternalTools::executableDirectory() + "/go-ios");
}

}  // namespace

}  // namespace external_tools_test

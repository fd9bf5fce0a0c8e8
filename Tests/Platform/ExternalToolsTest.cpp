#include <filesystem>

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

// The sentence leads with the cause; a missing tool is named with the place it was looked for.
TEST(ExternalToolsTest, LogToolFailureSaysWhatIsWrongAndWhere) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("lumivane-log"), "#!/no/such/interpreter\n", 0755);
    // A build folder: its bin/ under the folder that holds CMakeCache.txt.
    std::filesystem::create_directories(dir.file("build/bin"));
    TestSupport::writeFile(dir.file("build/CMakeCache.txt"), "CMAKE_PROJECT_NAME:STATIC=Lumivane\n", 0644);
    using Kind = Process::LaunchError::Kind;
    const struct {
        std::string path;
        Process::LaunchError error;
        std::string says;
    } cases[] = {
        {dir.file("bin/lumivane-log"),
         {Kind::notFound, "No such file or directory"},
         "the journal bridge lumivane-log is not at " + dir.file("bin/lumivane-log") + "; reinstall Lumivane"},
        // Missing from a build folder, which a partial build leaves without it: the command builds it.
        {dir.file("build/bin/lumivane-log"),
         {Kind::notFound, "No such file or directory"},
         "the journal bridge lumivane-log is not at " + dir.file("build/bin/lumivane-log") +
             "; build it with: cmake --build " + dir.file("build") + " --target lumivane-log"},
        // Beside a CMakeCache.txt but not in a bin/ below it: an install, not a build.
        {dir.file("build/lumivane-log"),
         {Kind::notFound, "No such file or directory"},
         "the journal bridge lumivane-log is not at " + dir.file("build/lumivane-log") + "; reinstall Lumivane"},
        // There, but its interpreter is not: the file is not called missing.
        {dir.file("lumivane-log"),
         {Kind::notFound, "No such file or directory"},
         "the journal bridge " + dir.file("lumivane-log") + " could not be started: No such file or directory"},
        {dir.file("lumivane-log"),
         {Kind::notPermitted, "Permission denied"},
         "the journal bridge " + dir.file("lumivane-log") + " cannot be run (Permission denied); reinstall Lumivane"},
        {dir.file("lumivane-log"),
         {Kind::other, "Resource temporarily unavailable"},
         "the journal bridge " + dir.file("lumivane-log") + " could not be started: Resource temporarily unavailable"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExternalTools::logToolFailure(c.path, c.error), c.says);
}

}  // namespace

}  // namespace external_tools_test

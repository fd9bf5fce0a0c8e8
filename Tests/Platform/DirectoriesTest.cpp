#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Directories.hpp"
#include "Support/TestSupport.hpp"

namespace directories_test {

namespace {

using TestSupport::ScopedEnv;
using TestSupport::TempDir;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode;
}

TEST(DirectoriesTest, PrivateTemporaryIsCreatedOwnerOnlyAndReused) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path());
    auto first = Directories::privateTemporary();
    ASSERT_TRUE(first.has_value()) << first.error().text;
    EXPECT_EQ(*first, tmp.path() + "/lumivane-" + std::to_string(::getuid()) + "/");
    EXPECT_EQ(modeOf(*first) & 0777, 0700u);

    ::chmod(first->c_str(), 0755);  // loosened by someone: tightened again
    auto second = Directories::privateTemporary();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(modeOf(*second) & 0777, 0700u);
}

TEST(DirectoriesTest, RefusesALinkOrAFileInThePlace) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path());
    const std::string place = tmp.path() + "/lumivane-" + std::to_string(::getuid());
    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), place.c_str()), 0);
    const FileError notDirectory{FileError::Kind::notDirectory, place, 0,
                                 "The path " + place + " is not a directory; remove it and try again."};
    EXPECT_EQ(Directories::privateTemporary(), std::unexpected(notDirectory));

    ::unlink(place.c_str());
    TestSupport::writeFile(place, "x");
    EXPECT_EQ(Directories::privateTemporary(), std::unexpected(notDirectory));
}

TEST(DirectoriesTest, XdgHomesFollowTheEnvironment) {
    ScopedEnv home("HOME", std::string("/home/ada"));
    ScopedEnv cache("XDG_CACHE_HOME", std::string("/var/cache/ada"));
    ScopedEnv data("XDG_DATA_HOME", std::string("relative/ignored"));
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(Directories::cacheHome(), "/var/cache/ada");
    EXPECT_EQ(Directories::dataHome(), "/home/ada/.local/share");
    EXPECT_EQ(Directories::configHome(), "/home/ada/.config");
}

TEST(DirectoriesTest, EnsurePrivateDirectoryCreatesParentsOrSaysWhichPathFailedAndWhy) {
    TempDir tmp;
    const std::string deep = tmp.path() + "/a/b/c";
    ASSERT_TRUE(Directories::ensurePrivateDirectory(deep).has_value());
    EXPECT_EQ(modeOf(deep) & 0777, 0700u);

    TestSupport::writeFile(tmp.path() + "/file", "x");
    const std::string below = tmp.path() + "/file/d";
    const struct {
        std::string path;
        FileError error;
    } refused[] = {
        {"relative", {FileError::Kind::notAbsolute, "relative", 0, "The directory path 'relative' is not absolute."}},
        {below,
         {FileError::Kind::system, below, ENOTDIR, "Could not create the directory " + below + ": Not a directory."}},
        {below + "/e",
         {FileError::Kind::system, below, ENOTDIR, "Could not create the directory " + below + ": Not a directory."}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Directories::ensurePrivateDirectory(c.path), std::unexpected(c.error));
    }
}

TEST(DirectoriesTest, EntryNamesListsEverythingButDotsOrSaysWhy) {
    TempDir tmp;
    TestSupport::writeFile(tmp.path() + "/lumivane-mcp-12.sqlite", "");
    TestSupport::writeFile(tmp.path() + "/.hidden", "");
    ASSERT_EQ(::mkdir((tmp.path() + "/sub").c_str(), 0700), 0);
    auto names = Directories::entryNames(tmp.path());
    ASSERT_TRUE(names.has_value());
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "lumivane-mcp-12.sqlite", "sub"}));

    const auto missing = Directories::entryNames(tmp.path() + "/absent");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), ENOENT);
}

}  // namespace

}  // namespace directories_test

/*
 * Exercises the folder lookups against a real file system: each test builds its folders, points
 * environment variables at them through scoped guards, and compares the returned path or error.
 * The runtime folder test also needs root and a private /run, and is skipped without them.
 * Expected errors are compared whole, so a change to the wording of a message fails here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Directories.hpp"
#include "Support/PrivateMount.hpp"
#include "Support/TestSupport.hpp"

namespace directories_test {

namespace {

using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The result still
// holds the file type bits; callers mask with 0777 to compare permissions alone. If lstat fails,
// the test is marked failed and the mode is 0.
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
    // The link leads to a real directory, so a check that followed links would accept it; the
    // refusal shows that the link itself is looked at.
    TempDir elsewhere;
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), place.c_str()), 0);
    const FileError notDirectory{FileError::Kind::notDirectory, place, 0,
                                 "The path " + place + " is not a directory; remove it and try again."};
    EXPECT_EQ(Directories::privateTemporary(), std::unexpected(notDirectory));

    ::unlink(place.c_str());
    // The same path now holds a regular file, and the same error is expected, since neither a link
    // nor a file is a directory.
    TestSupport::writeFile(place, "x");
    EXPECT_EQ(Directories::privateTemporary(), std::unexpected(notDirectory));
}

/// What stands where a runtime folder is looked for.
enum class Place { missing, fit, openToAll, groupWritable, otherUsers, link };

/// Makes `path` a `place`; a link points at a fit folder beside it.
void make(const std::string& path, Place place) {
    // The mode is set with chmod because the one given to mkdir is cut by the umask: with umask
    // 022, asking for 0777 would give 0755 and the folder would not be open to all.
    const auto folder = [](const std::string& at, mode_t mode) {
        ASSERT_EQ(::mkdir(at.c_str(), 0700), 0) << at;
        ASSERT_EQ(::chmod(at.c_str(), mode), 0) << at;
    };
    switch (place) {
    case Place::missing: break;
    case Place::fit: folder(path, 0700); break;
    case Place::openToAll: folder(path, 0777); break;
    case Place::groupWritable: folder(path, 0770); break;
    case Place::otherUsers:
        folder(path, 0700);
        // Mode 0700 stays as it is, so the owner is the sole reason to refuse this folder.
        // Changing the owner takes root, hence the skip in the test that uses it.
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
        break;
    case Place::link:
        folder(path + "-target", 0700);
        ASSERT_EQ(::symlink((path + "-target").c_str(), path.c_str()), 0);
        break;
    }
}

// Only a folder of this user's that nobody else may write in, and no link, is the runtime folder:
// a session's ($XDG_RUNTIME_DIR) first, else /run/user/<uid>, so that status run through su,
// sudo or docker exec finds what a login session's serve recorded.
TEST(DirectoriesTest, RuntimeIsAFolderOfTheUsersClosedToOthersTheSessionsFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user is made with chown";
    TestSupport::PrivateRun run;
    if (run.refused()) GTEST_SKIP() << *run.refused();
    const std::string runUser = "/run/user/" + std::to_string(::getuid());
    // mkdir makes one level at a time, so the parent must stand before make() can create the
    // user's folder in it.
    ASSERT_EQ(::mkdir("/run/user", 0755), 0);
    enum class Chosen { session, runUser, none };
    const struct {
        const char* name;
        std::optional<Place> session;  // none: XDG_RUNTIME_DIR unset
        Place own;                     // what /run/user/<uid> is
        Chosen chosen;
    } cases[] = {
        {"the session's", Place::fit, Place::fit, Chosen::session},
        {"no session: /run/user/<uid>", std::nullopt, Place::fit, Chosen::runUser},
        {"another user's session (su)", Place::otherUsers, Place::fit, Chosen::runUser},
        {"a session open to all", Place::openToAll, Place::fit, Chosen::runUser},
        {"a session open to its group", Place::groupWritable, Place::fit, Chosen::runUser},
        {"a link as the session's", Place::link, Place::fit, Chosen::runUser},
        {"a session that is gone", Place::missing, Place::fit, Chosen::runUser},
        {"/run/user/<uid> of another user", std::nullopt, Place::otherUsers, Chosen::none},
        {"/run/user/<uid> open to all", std::nullopt, Place::openToAll, Chosen::none},
        {"/run/user/<uid> a link", Place::openToAll, Place::link, Chosen::none},
        {"/run/user/<uid> missing", std::nullopt, Place::missing, Chosen::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string session = tmp.file("session");
        // A session without a value leaves the variable unset, while Place::missing sets it to a
        // path where nothing stands; the two are separate cases.
        if (c.session) make(session, *c.session);
        make(runUser, c.own);
        {
            // The inner scope puts the variable back before the next case. A null pointer unsets
            // it.
            ScopedEnv env("XDG_RUNTIME_DIR", c.session ? &session : nullptr);
            const auto expected = c.chosen == Chosen::session   ? std::optional(session)
                                  : c.chosen == Chosen::runUser ? std::optional(runUser)
                                                                : std::nullopt;
            EXPECT_EQ(Directories::runtime(), expected);
        }
        // The path is the same for each case, so what stands there must go, or the next mkdir
        // fails because it exists. remove_all takes away a link but not its target, so the target
        // is removed by its own name.
        std::filesystem::remove_all(runUser);
        std::filesystem::remove_all(runUser + "-target");
    }
    // A trailing "/" of the variable is not kept; a relative path is no runtime folder.
    TempDir tmp;
    make(runUser, Place::fit);
    // Both guards stay alive to the end of the test, and the later one overrides the first. With
    // the relative value the lookup must fall back to the fit folder made above.
    ScopedEnv slash("XDG_RUNTIME_DIR", tmp.path() + "/");
    ::chmod(tmp.path().c_str(), 0700);
    EXPECT_EQ(Directories::runtime(), tmp.path());
    ScopedEnv relative("XDG_RUNTIME_DIR", std::string("run/user"));
    EXPECT_EQ(Directories::runtime(), runUser);
}

TEST(DirectoriesTest, XdgHomesFollowTheEnvironment) {
    ScopedEnv home("HOME", std::string("/home/ada"));
    ScopedEnv cache("XDG_CACHE_HOME", std::string("/var/cache/ada"));
    // Covers the three states of such a variable: an absolute value is taken, a relative one is
    // ignored, and an unset one gives the default below HOME.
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
    // A regular file stands where a parent directory is needed, so creation fails with ENOTDIR.
    // For the deeper path the error still names file/d, the first level that could not be made,
    // and not the whole path asked for.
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
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "lumivane-mcp-12.sqlite", "sub"}));

    const auto missing = Directories::entryNames(tmp.path() + "/absent");
    ASSERT_FALSE(missing.has_value());
    // The error here is a bare errno value, not a FileError as in the functions above.
    EXPECT_EQ(missing.error(), ENOENT);
}

}  // namespace

}  // namespace directories_test

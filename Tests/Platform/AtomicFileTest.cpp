// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "Platform/AtomicFile.hpp"
#include "Platform/FileLock.hpp"
#include "Support/TestSupport.hpp"

namespace atomic_file_test {

namespace {

using TestSupport::TempDir;

// Sorted because directory iteration has no fixed order. Subfolders are named but not entered, and
// a leftover temporary file shows up as an extra name.
std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t permissions(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type. If stat
    // fails, the zeroed struct gives 0.
    return st.st_mode & 07777;
}

TEST(AtomicFileTest, CreatesAndReplacesWithTheGivenModeAndLeavesNothingElse) {
    TempDir tmp;
    const std::string path = tmp.file("settings.json");
    ASSERT_TRUE(AtomicFile::write(path, "first"));
    EXPECT_EQ(TestSupport::readFile(path), "first");
    // No mode was passed, so this is the default one.
    EXPECT_EQ(permissions(path), 0600u);

    ASSERT_TRUE(AtomicFile::write(path, "", 0640));  // empty content is content too
    EXPECT_EQ(TestSupport::readFile(path), "");
    // The file stood at 0600 before, so the mode comes from each write and is not taken over from
    // the file it replaces.
    EXPECT_EQ(permissions(path), 0640u);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFileTest, AFailedReplaceKeepsTheOldContentAndRemovesTheTemporaryFile) {
    TempDir tmp;
    // A directory in the target's place: the rename fails after the temporary file was written.
    const std::string blocked = tmp.file("blocked");
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    TestSupport::writeFile(blocked + "/inside", "kept");
    EXPECT_EQ(AtomicFile::write(blocked, "new"),
              std::unexpected(FileError{FileError::Kind::system, blocked, EISDIR,
                                        "Could not replace " + blocked + ": Is a directory."}));
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"blocked"});
    EXPECT_EQ(TestSupport::readFile(blocked + "/inside"), "kept");

    // The parent folder is missing, so this fails a step earlier, when the temporary file is
    // created: write makes no folders.
    const std::string missing = tmp.file("no-such-folder/file");
    EXPECT_EQ(AtomicFile::write(missing, "x"),
              std::unexpected(
                  FileError{FileError::Kind::system, missing, ENOENT,
                            "Could not create a temporary file for " + missing + ": No such file or directory."}));
}

TEST(AtomicFileTest, AReaderSeesOnlyWholeVersionsWhileTheFileIsReplaced) {
    TempDir tmp;
    const std::string path = tmp.file("signals.json");
    // Large enough that a plain rewrite would be seen half done.
    const std::string a(256 * 1024, 'a');
    // Letter and length both differ from the other version, so a mixed or shortened read equals
    // neither.
    const std::string b(300 * 1024, 'b');
    // Written before the reader starts, because a file that cannot be opened would read as empty
    // and count as torn.
    ASSERT_TRUE(AtomicFile::write(path, a));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::jthread reader([&] {
        while (!done) {
            // Opened anew on each pass. A reader that has the file open keeps the old version to
            // its end when a rename puts another in its place.
            std::ifstream in(path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            if (content.str() != a && content.str() != b) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(AtomicFile::write(path, i % 2 ? a : b));
    done = true;
    reader.join();
    // Without a single read, the torn count of 0 would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"signals.json"});
}

// A locked file is its writer's from the moment it has its name: a sweep that lists the folder
// and tries each lock while files are made finds every one held. The lock lives with the
// descriptor; a file made only where none stands leaves one that stands alone.
TEST(AtomicFileTest, ALockedFileIsHeldFromTheMomentItHasItsName) {
    TempDir tmp;
    const std::string path = tmp.file("owner.lock");
    auto first = AtomicFile::writeLocked(path, "one", 0600, AtomicFile::Placing::onlyNew);
    ASSERT_TRUE(first) << first.error().text;
    // Asked by the same process that holds the lock and still answered as owned, since the lock
    // belongs to the descriptor and not to the process.
    EXPECT_FALSE(FileLock::unowned(path));
    EXPECT_EQ(TestSupport::readFile(path), "one");
    EXPECT_EQ(permissions(path), 0600u);
    // onlyNew refuses a name that is in use, and the file there keeps its content.
    EXPECT_EQ(AtomicFile::writeLocked(path, "two", 0600, AtomicFile::Placing::onlyNew).error().code, EEXIST);
    EXPECT_EQ(TestSupport::readFile(path), "one");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"owner.lock"});
    // Replaced by its owner: the new file is held by the new descriptor alone.
    auto second = AtomicFile::writeLocked(path, "two", 0644, AtomicFile::Placing::replace);
    ASSERT_TRUE(second);
    // This descriptor belongs to the replaced file, so closing it must not free the one that now
    // has the name.
    first->reset();
    EXPECT_FALSE(FileLock::unowned(path));
    EXPECT_FALSE(FileLock::removeIfUnowned(path));
    EXPECT_EQ(TestSupport::readFile(path), "two");
    // Closing the last holder's descriptor is all it takes to release the lock; the file stays
    // until it is removed as unowned.
    second->reset();
    EXPECT_TRUE(FileLock::unowned(path));
    EXPECT_TRUE(FileLock::removeIfUnowned(path));
    EXPECT_TRUE(entries(tmp.path()).empty());
    EXPECT_TRUE(FileLock::unowned(path)) << "no file is no one's";

    std::atomic<bool> done{false};
    std::atomic<int> unlocked{0}, tried{0};
    std::jthread sweep([&] {
        while (!done)
            for (const auto& name : entries(tmp.path())) {
                if (AtomicFile::isTemporary(name)) {
                    // Being written this moment: too young to be taken for abandoned (a write whose
                    // temporary file went would fail below).
                    AtomicFile::removeAbandoned(tmp.file(name));
                    continue;
                }
                const int fd = ::open(tmp.file(name).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                ++tried;
                // A file that got its name before its lock would be caught here in the gap between
                // the two.
                if (!FileLock::held(fd)) ++unlocked;
                ::close(fd);
            }
    });
    // Keeps every descriptor open until the sweep has ended. Closing one earlier would release its
    // lock, and the sweep would count that file as unlocked.
    std::vector<UniqueFd> held;
    for (int i = 0; i < 300; ++i) {
        auto made = AtomicFile::writeLocked(tmp.file("lock-" + std::to_string(i)), "", 0600,
                                            AtomicFile::Placing::onlyNew);
        ASSERT_TRUE(made) << made.error().text;
        held.push_back(std::move(*made));
    }
    done = true;
    sweep.join();
    // Shows that the sweep did meet files while they were being made; otherwise an unlocked count
    // of 0 would mean nothing.
    EXPECT_GT(tried.load(), 0);
    EXPECT_EQ(unlocked.load(), 0);
    EXPECT_EQ(entries(tmp.path()).size(), held.size()) << "a temporary file was left";
}

TEST(AtomicFileTest, TemporaryNamesAreTheTargetsWithSixLettersOrDigits) {
    // A temporary name is a non-empty target name, then ".tmp-", then exactly six letters or
    // digits. The refused cases have five characters (Ab12C), seven (Ab12Cd7), an underscore
    // (Ab_2Cd), no target name in front, or no suffix at all.
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {"store.lock.tmp-Ab12Cd", true},
        {"7-0123456789abcdef.instance.tmp-zzzzzz", true},
        {"store.lock.tmp-Ab12C", false},
        {"store.lock.tmp-Ab_2Cd", false},
        {".tmp-Ab12Cd", false},
        {"store.lock", false},
        {"store.lock.tmp-Ab12Cd7", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AtomicFile::isTemporary(c.name), c.temporary) << c.name;
}

}  // namespace

}  // namespace atomic_file_test

// ctest-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "Platform/AtomicFile.hpp"
#include "Support/TestSupport.hpp"

namespace atomic_file_test {

namespace {

using TestSupport::TempDir;

std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t permissions(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(AtomicFileTest, CreatesAndReplacesWithTheGivenModeAndLeavesNothingElse) {
    TempDir tmp;
    const std::string path = tmp.file("settings.json");
    ASSERT_TRUE(AtomicFile::write(path, "first"));
    EXPECT_EQ(TestSupport::readFile(path), "first");
    EXPECT_EQ(permissions(path), 0600u);

    ASSERT_TRUE(AtomicFile::write(path, "", 0640));  // empty content is content too
    EXPECT_EQ(TestSupport::readFile(path), "");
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
    const std::string b(300 * 1024, 'b');
    ASSERT_TRUE(AtomicFile::write(path, a));

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::jthread reader([&] {
        while (!done) {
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
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"signals.json"});
}

}  // namespace

}  // namespace atomic_file_test

// The record locks the kernel lists for a file: the lines of /proc/locks read as they are
// written, and a lock of another process found while this process's own are left out.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/RecordLocks.hpp"
#include "Platform/UniqueFd.hpp"
#include "Support/TestSupport.hpp"

namespace record_locks_test {

namespace {

using RecordLocks::Lock;

TEST(RecordLocksTest, TheKernelsLinesAreReadForOneFileAlone) {
    const std::string list = "1: POSIX  ADVISORY  READ 2702 fe:00:10953683 123 123\n"
                             "2: POSIX  ADVISORY  WRITE 2702 fe:00:10953683 128 EOF\n"
                             "3: -> POSIX  ADVISORY  WRITE 4000 fe:00:10953683 0 EOF\n"
                             "4: OFDLCK ADVISORY  READ -1 fe:00:10953683 0 0\n"
                             "5: POSIX  ADVISORY  READ 2702 fe:00:10953569 1073741826 1073742335\n"
                             "6: POSIX  ADVISORY  READ 2702 fe:01:10953683 123 123\n"
                             "7: FLOCK  ADVISORY  WRITE 77 fe:00:10953683 0 EOF\n"
                             "8: garbage\n";
    const std::vector<Lock> expected = {
        {.pid = 2702, .write = false, .start = 123, .end = 123},
        {.pid = 2702, .write = true, .start = 128, .end = std::nullopt},
        {.pid = -1, .write = false, .start = 0, .end = 0},
        {.pid = 77, .write = true, .start = 0, .end = std::nullopt},
    };
    EXPECT_EQ(RecordLocks::parse(list, 0xfe, 0, 10953683), expected);
    EXPECT_TRUE(RecordLocks::parse(list, 0xfe, 0, 1).empty());

    const Lock mark{.pid = 1, .write = false, .start = 123, .end = 123};
    const Lock rest{.pid = 1, .write = false, .start = 128, .end = std::nullopt};
    // Any overlap counts, both ends included: byte 123 lies within 120 to 127 but not within 124
    // to 127.
    EXPECT_TRUE(mark.covers(120, 127));
    EXPECT_FALSE(mark.covers(124, 127));
    // Without an end the lock reaches every later byte, while 123 to 127 stops one short of its
    // start at 128.
    EXPECT_TRUE(rest.covers(4096, 8192));
    EXPECT_FALSE(rest.covers(123, 127));
}

// The file is looked at by its inode: another process's lock is found, this one's is not.
TEST(RecordLocksTest, AnotherProcesssLockIsFoundAndThisOnesIsNot) {
    TestSupport::TempDir dir;
    const std::string path = dir.file("locked");
    TestSupport::writeFile(path, std::string(200, 'x'));
    // Stays open to the end of the test. Closing any descriptor of the file in this process drops
    // its record locks, so a lookup that opened and closed the file would lose the lock taken
    // below.
    const UniqueFd own(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(own);
    struct flock first {};
    first.l_type = F_RDLCK;
    first.l_whence = SEEK_SET;
    first.l_start = 10;
    first.l_len = 1;
    ASSERT_EQ(::fcntl(own.get(), F_SETLK, &first), 0);
    const auto alone = RecordLocks::others(path);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_TRUE(alone->empty());

    // The pipe tells the parent when the child has tried its lock; looking earlier could find
    // nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Record locks are not inherited through fork, so the child has to take its own to be seen as
    // another process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        // Start and length become an inclusive range: 123 + 5 - 1 = 127, the end expected below.
        lock.l_start = 123;
        lock.l_len = 5;
        // One letter reports success or failure. The child then pauses, because its lock would go
        // when it exits.
        const char said = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &said, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    // The parent's write end is already closed, so a child that dies early gives end of file here
    // instead of a read that never returns.
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(said, 'y');
    // Looked up while the child still holds its lock, but checked only after the child is killed
    // and reaped, so a failed check leaves no process behind.
    const auto found = RecordLocks::others(path);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(found) << found.error();
    const std::vector<Lock> expected = {{.pid = child, .write = false, .start = 123, .end = 127}};
    EXPECT_EQ(*found, expected);
    EXPECT_FALSE(RecordLocks::others(dir.file("missing")));
}

}  // namespace

}  // namespace record_locks_test

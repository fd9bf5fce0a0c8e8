/*
 * Checks how log files are opened for reading, using real files, links and a FIFO in a temporary
 * folder. One test covers the plain open and the variant that also reports the size, looking at
 * the descriptor's flags as well as its contents. The other covers the open that accepts regular
 * files alone, and compares the whole error (kind, errno and text) for each path it turns down.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "transports/FileTransport.hpp"
#include "Support/TestSupport.hpp"

namespace file_transport_test {

namespace {

TEST(FileTransportTest, OpensForReadingWithTheSizeAtOpening) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("empty.log"), "");
    TestSupport::writeFile(dir.file("ten.log"), "0123456789");
    struct Case {
        std::string name;
        std::optional<uint64_t> size;  // no value: cannot be opened
    };
    for (const Case& c : {Case{"empty.log", 0}, Case{"ten.log", 10}, Case{"missing.log", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const auto opened = FileTransport::openForReadingWithSize(dir.file(c.name));
        ASSERT_EQ(opened.has_value(), c.size.has_value());
        if (!opened) continue;
        EXPECT_EQ(opened->byteCount, *c.size);
        EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
        EXPECT_NE(::fcntl(opened->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
        // The buffer holds 16 bytes, more than the 10 in the largest file, so a read that returns
        // 10 shows that the descriptor starts at offset 0.
        std::string contents(16, '\0');
        contents.resize(static_cast<size_t>(::read(opened->fd.get(), contents.data(), contents.size())));
        EXPECT_EQ(contents.size(), *c.size);
    }

    const UniqueFd fd = FileTransport::openForReading(dir.file("ten.log"));
    ASSERT_TRUE(fd);
    EXPECT_EQ(::write(fd.get(), "x", 1), -1);  // read-only

    // Cleared first, so that the ENOENT below must come from this open and not from an earlier
    // call. It also shows that errno survives until the caller looks at it.
    errno = 0;
    EXPECT_FALSE(FileTransport::openForReading(dir.file("missing.log")));
    EXPECT_EQ(errno, ENOENT);
}

// Only a regular file is read to its end: anything else says why, typed so that callers can tell
// a system's refusal (with its errno) from a path of the wrong kind. A named pipe does not wait
// for a writer.
TEST(FileTransportTest, OnlyARegularFileOpensForAReadToItsEnd) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("ten.log"), "0123456789");
    // Nothing opens the write end in this test, so an open that waited for a writer would hang
    // here instead of failing an expectation.
    ASSERT_EQ(::mkfifo(dir.file("pipe.log").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("pipe.log"), dir.file("link.log"));
    // A file the kernel makes as it is read says it is regular: it is refused before a read.
    std::filesystem::create_symlink("/proc/self/status", dir.file("kernel.log"));
    const std::string kernel = "it is a file of /proc, which the kernel makes as it is read and which may never end";
    using Kind = FileTransport::OpenError::Kind;
    // A failure with no value means the open must succeed. The code is an errno for Kind::system
    // and 0 for the other kinds, where no system call was refused.
    const struct Case {
        const char* name;
        std::string path;
        std::optional<FileTransport::OpenError> failure;
    } cases[] = {
        {"a regular file", dir.file("ten.log"), std::nullopt},
        {"missing", dir.file("missing.log"),
         FileTransport::OpenError{Kind::system, ENOENT, "No such file or directory"}},
        {"a directory", dir.path(), FileTransport::OpenError{Kind::directory, 0, "it is a directory"}},
        {"a named pipe", dir.file("pipe.log"),
         FileTransport::OpenError{Kind::notRegular, 0, "it is a named pipe (FIFO)"}},
        {"a link to a named pipe", dir.file("link.log"),
         FileTransport::OpenError{Kind::notRegular, 0, "it is a named pipe (FIFO)"}},
        {"a kernel file", dir.file("kernel.log"), FileTransport::OpenError{Kind::notRegular, 0, kernel}},
        {"a device", "/dev/null", FileTransport::OpenError{Kind::notRegular, 0, "it is a character device"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = FileTransport::openRegularFile(c.path);
        if (c.failure) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), *c.failure);
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().text;
        EXPECT_EQ(opened->byteCount, 10u);
        // O_NONBLOCK is part of the mask, so the returned descriptor must have it clear, whatever
        // flags were used while opening.
        EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY) << "blocking reads";
    }
}

}  // namespace

}  // namespace file_transport_test

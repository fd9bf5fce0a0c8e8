// ctest-labels: threaded
// A source owns what it runs on: letting it go stops its children (a device's tunnel with its
// read) and shuts its socket down, which ends a reader on a duplicate; a move hands all of it
// on and ends nothing, and a child taken out as ended on its own is left for its explanation. A
// file's descriptor is closed unless the reader took it, and an archive's writer is left to end
// on its own.
#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Support/TestSupport.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/OwnedChild.hpp"
#include "capture/Source.hpp"

namespace source_test {

namespace {

class SourceTest : public ::testing::Test {
protected:
    void SetUp() override { CaptureChildren::keepList(ledger.path()); }
    void TearDown() override { CaptureChildren::stopAll(); }

    /// A recorded capture child that runs until it is stopped.
    std::shared_ptr<Process> sleeper() {
        auto child = Process::make();
        child->setExecutable("/bin/sleep");
        child->setArguments({"60"});
        auto launched = CaptureChildren::run(child, "log stream");
        EXPECT_TRUE(launched) << launched.error().text;
        return child;
    }

    static bool ended(const std::shared_ptr<Process>& child) { return child->waitUntilExit(20.0); }

    TestSupport::TempDir ledger;
};

struct SocketPair {
    SocketPair() {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        near = UniqueFd(ends[0]);
        far = UniqueFd(ends[1]);
    }
    UniqueFd near, far;
};

TEST_F(SourceTest, LettingGoOfAChildOrDeviceSourceStopsItsChildren) {
    const struct {
        const char* name;
        bool device;
    } cases[] = {{"a child", false}, {"a device read through its tunnel", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto child = sleeper();
        const auto tunnel = c.device ? sleeper() : nullptr;
        {
            SourceKind::Child read{OwnedChild(child), nullptr, nullptr, 0};
            Source source = c.device ? Source(SourceKind::Device{OwnedChild(tunnel), std::move(read)}, "ended")
                                     : Source(std::move(read), "ended");
            EXPECT_EQ(source.process(), child);
            EXPECT_EQ(source.tunnel(), tunnel);
            // Moved on, the source still runs its children.
            Source moved = std::move(source);
            EXPECT_TRUE(child->isRunning());
            EXPECT_TRUE(moved.runs(child));
        }
        EXPECT_TRUE(ended(child));
        if (tunnel) {
            EXPECT_TRUE(ended(tunnel));
        }
    }
}

TEST_F(SourceTest, AChildTakenOutAsEndedIsLeftRunningAndItsTunnelHandedOn) {
    const auto child = sleeper();
    const auto tunnel = sleeper();
    Source source(SourceKind::Device{OwnedChild(tunnel), SourceKind::Child{OwnedChild(child), nullptr, nullptr, 7}},
                  "the log of the iPhone ended on its own");
    Source::Ended taken = source.takeEnded();
    EXPECT_EQ(taken.child.process, child);
    EXPECT_EQ(taken.tunnel.get(), tunnel);
    EXPECT_FALSE(source.process());
    EXPECT_FALSE(source.tunnel());
    { Source gone = std::move(source); }
    EXPECT_TRUE(child->isRunning()) << "the child's end is explained, not stopped";
    EXPECT_TRUE(tunnel->isRunning()) << "the tunnel went to its new holder";
    taken.tunnel.reset();
    EXPECT_TRUE(ended(tunnel));
    OwnedChild(child).reset();
    EXPECT_TRUE(ended(child));
}

TEST_F(SourceTest, LettingGoOfASocketSourceEndsAReaderOfADuplicate) {
    SocketPair pair;
    const int number = pair.near.get();
    const UniqueFd reader(::fcntl(number, F_DUPFD_CLOEXEC, 0));
    ASSERT_TRUE(reader);
    {
        Source source(SourceKind::Socket(std::move(pair.near)), "DLT daemon disconnected");
        ASSERT_TRUE(source.socket());
        EXPECT_EQ(source.socket()->fd().get(), number);
        EXPECT_FALSE(source.process());
        // A move hands the socket on without shutting it down.
        Source moved = std::move(source);
        EXPECT_EQ(::write(pair.far.get(), "x", 1), 1);
        char byte = 0;
        EXPECT_EQ(::read(reader.get(), &byte, 1), 1);
    }
    // The reader of the duplicate sees the end, though the duplicate itself stays open, and so
    // does the peer.
    char byte = 0;
    EXPECT_EQ(::read(reader.get(), &byte, 1), 0);
    EXPECT_EQ(::read(pair.far.get(), &byte, 1), 0);
}

TEST_F(SourceTest, LettingGoOfAFileSourceClosesOnlyADescriptorTheReaderDidNotTake) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "handed to the reader" : "never read");
        SocketPair pair;
        UniqueFd reader;
        {
            Source source(SourceKind::File(FileStream{std::move(pair.near), nullptr, 12}));
            ASSERT_TRUE(source.file());
            EXPECT_EQ(source.file()->byteCount(), 12u);
            EXPECT_FALSE(source.process());
            if (taken) {
                reader = source.file()->takeFd();
                EXPECT_FALSE(source.file()->fd());
            }
        }
        char byte = 0;
        if (taken) {
            EXPECT_EQ(::write(pair.far.get(), "x", 1), 1);
            EXPECT_EQ(::read(reader.get(), &byte, 1), 1);
        } else {
            EXPECT_EQ(::read(pair.far.get(), &byte, 1), 0) << "the descriptor was left open";
        }
    }
}

TEST_F(SourceTest, AnArchiveWriterIsLeftToEndOnItsOwnAndOnlyAStopAskedForEndsIt) {
    // The writer answers a line on its input only while it lives: a writer ended by the source's
    // letting go would give the reader an early end instead.
    int output[2], input[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    UniqueFd readEnd(output[0]);
    const UniqueFd toWriter(input[1]);
    auto writer = Process::make();
    writer->setExecutable("/bin/sh");
    writer->setArguments({"-c", "echo first; read line; echo again; exec sleep 60"});
    writer->setStandardInput(Stdio::descriptor(UniqueFd(input[0])));
    writer->setStandardOutput(Stdio::descriptor(UniqueFd(output[1])));
    ASSERT_TRUE(writer->launch());
    const auto readLine = [](const UniqueFd& fd) {
        std::string line;
        char byte = 0;
        while (::read(fd.get(), &byte, 1) == 1 && byte != '\n') line += byte;
        return line;
    };

    std::optional<Source> source(std::in_place, SourceKind::File(FileStream{std::move(readEnd), writer, std::nullopt}));
    EXPECT_EQ(source->file()->writer(), writer);
    const UniqueFd reader = source->file()->takeFd();
    EXPECT_EQ(readLine(reader), "first");
    { Source gone = std::move(*source); }
    EXPECT_EQ(::write(toWriter.get(), "go\n", 3), 3);
    EXPECT_EQ(readLine(reader), "again") << "the writer was ended with its source";

    source.emplace(SourceKind::File(FileStream{UniqueFd(), writer, std::nullopt}));
    source->file()->stopWriter();
    char byte = 0;
    EXPECT_EQ(::read(reader.get(), &byte, 1), 0);
    EXPECT_TRUE(ended(writer));
    EXPECT_EQ(writer->terminationStatus(), SIGTERM);
    EXPECT_EQ(SourceKind::File::writerFailure(writer, true), std::nullopt) << "our own stop is no failure";
    EXPECT_EQ(SourceKind::File::writerFailure(writer, false), "signal 15");
    EXPECT_EQ(SourceKind::File::writerFailure(nullptr, false), std::nullopt);
}

}  // namespace

}  // namespace source_test

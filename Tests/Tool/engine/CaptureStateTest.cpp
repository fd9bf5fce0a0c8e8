// The capture's state as one value: a stop ends only a capturing source, and keeps the reason of
// an end on its own; a failed start's reason ends no source started meanwhile; an explanation applies to the end it was
// asked for only, and replaces its sentence only while nothing else has been said; a reason shows only while nothing
// captures.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "engine/CaptureState.hpp"

namespace capture_state_test {

namespace {

Source socketSource() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::close(ends[1]);
    return Source(SourceKind::Socket(UniqueFd(ends[0])), "DLT daemon disconnected");
}

CaptureState::EndedOnItsOwn endOf(std::shared_ptr<Process> child) {
    const std::string text = "the log of this computer ended on its own";
    return {std::move(child), text, text, nullptr, std::nullopt, {}};
}

TEST(CaptureStateTest, ATearDownEndsOnlyACapturingSource) {
    const auto child = Process::make();
    struct Case {
        const char* name;
        CaptureState::State state;
        bool ran;
        std::optional<std::string> reasonAfter;
    };
    Case cases[] = {
        {"capturing", CaptureState::Capturing{socketSource(), CaptureLevel::info}, true, std::nullopt},
        {"stopped with a reason", CaptureState::Stopped{"stopped by request"}, false, "stopped by request"},
        {"ended on its own", endOf(child), false, "the log of this computer ended on its own"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureState::tearDown(c.state), c.ran);
        EXPECT_EQ(CaptureState::source(c.state), nullptr);
        EXPECT_EQ(CaptureState::level(c.state), std::nullopt);
        EXPECT_EQ(CaptureState::stoppedReason(c.state), c.reasonAfter);
    }
}

// A start's failure comes after waits (a connection, the children's end), during which another
// call may have started a source: its reason must not end that one.
TEST(CaptureStateTest, AFailedStartsReasonNeverEndsASourceStartedMeanwhile) {
    const auto child = Process::make();
    struct Case {
        const char* name;
        CaptureState::State state;
        bool applies;
    };
    Case cases[] = {
        {"stopped", CaptureState::Stopped{"stopped by request"}, true},
        {"ended on its own", endOf(child), true},
        {"another source captures", CaptureState::Capturing{socketSource(), std::nullopt}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureState::failed(c.state, "Connection refused"), c.applies);
        EXPECT_EQ(CaptureState::source(c.state) != nullptr, !c.applies);
        EXPECT_EQ(CaptureState::stoppedReason(c.state),
                  c.applies ? std::optional<std::string>("Connection refused") : std::nullopt);
    }
}

TEST(CaptureStateTest, AReasonShowsOnlyWhileNothingCaptures) {
    CaptureState::State state = CaptureState::Capturing{socketSource(), CaptureLevel::debug};
    EXPECT_EQ(CaptureState::stoppedReason(state), std::nullopt);
    EXPECT_EQ(CaptureState::level(state), CaptureLevel::debug);
    state = CaptureState::Stopped{"DLT daemon disconnected"};
    EXPECT_EQ(CaptureState::stoppedReason(state), "DLT daemon disconnected");
}

TEST(CaptureStateTest, AnExplanationAppliesToItsOwnEndOnly) {
    const auto child = Process::make();
    const auto other = Process::make();
    const LiveRead::Ending how{"the log stream ended on its own (lumivane-log: exit status 0)", std::nullopt,
                               std::nullopt, false};
    {
        SCOPED_TRACE("its own end");
        CaptureState::State state = endOf(child);
        EXPECT_TRUE(CaptureState::explained(state, child, how));
        EXPECT_EQ(CaptureState::stoppedReason(state), how.reason);
        ASSERT_NE(CaptureState::endOf(state, child), nullptr);
        EXPECT_EQ(CaptureState::endOf(state, child)->how, how);
    }
    {
        SCOPED_TRACE("another child's end");
        CaptureState::State state = endOf(other);
        EXPECT_FALSE(CaptureState::explained(state, child, how));
        EXPECT_EQ(CaptureState::stoppedReason(state), "the log of this computer ended on its own");
        EXPECT_EQ(CaptureState::endOf(state, child), nullptr);
    }
    {
        SCOPED_TRACE("stopped since");
        CaptureState::State state = CaptureState::Stopped{"stopped by request"};
        EXPECT_FALSE(CaptureState::explained(state, child, how));
        EXPECT_EQ(CaptureState::stoppedReason(state), "stopped by request");
    }
    {
        SCOPED_TRACE("a second explanation");
        CaptureState::State state = endOf(child);
        EXPECT_TRUE(CaptureState::explained(state, child, how));
        LiveRead::Ending later = how;
        later.reason = "a later account";
        EXPECT_TRUE(CaptureState::explained(state, child, later));
        EXPECT_EQ(CaptureState::stoppedReason(state), how.reason) << "the first account stands";
    }
}

}  // namespace

}  // namespace capture_state_test

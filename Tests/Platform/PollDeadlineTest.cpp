// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "Platform/PollDeadline.hpp"
#include "Platform/UniqueFd.hpp"

namespace poll_deadline_test {

using PollDeadline::Clock;
using namespace std::chrono_literals;

struct Pipe {
    UniqueFd read, write;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = UniqueFd(fds[0]);
        write = UniqueFd(fds[1]);
    }
    void put() const { ASSERT_EQ(::write(write.get(), "x", 1), 1); }
};

TEST(PollDeadlineTest, AnswersReadinessOrTheDeadline) {
    enum class Setup { empty, byteWaiting, writerClosed };
    const struct {
        std::string name;
        Setup setup;
        Clock::duration fromNow;
        int ready;
        short revents;
    } cases[] = {
        {"a byte waiting", Setup::byteWaiting, 60s, 1, POLLIN},
        {"a byte waiting, no deadline", Setup::byteWaiting, Clock::duration::max(), 1, POLLIN},
        {"the writer gone is an answer", Setup::writerClosed, 60s, 1, POLLHUP},
        {"nothing before the deadline", Setup::empty, 30ms, 0, 0},
        // A deadline already past is answered without a look, so a reader's loop ends.
        {"a byte waiting, deadline past", Setup::byteWaiting, -1s, 0, 0},
        {"nothing, deadline past", Setup::empty, -1s, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        if (c.setup == Setup::byteWaiting) pipe.put();
        if (c.setup == Setup::writerClosed) pipe.write.reset();
        const auto start = Clock::now();
        const auto deadline = c.fromNow == Clock::duration::max() ? PollDeadline::never : start + c.fromNow;
        pollfd wanted{pipe.read.get(), POLLIN, 0};
        EXPECT_EQ(PollDeadline::until(std::span(&wanted, 1), deadline), c.ready);
        EXPECT_EQ(wanted.revents, c.revents);
        if (c.ready == 0) {
            EXPECT_GE(Clock::now(), deadline);
        }
    }
}

TEST(PollDeadlineTest, OfSeveralDescriptorsMarksTheReadyOnes) {
    Pipe quiet, busy;
    busy.put();
    pollfd wanted[2] = {{quiet.read.get(), POLLIN, 0}, {busy.read.get(), POLLIN, 0}};
    EXPECT_EQ(PollDeadline::until(wanted, Clock::now() + 60s), 1);
    EXPECT_EQ(wanted[0].revents, 0);
    EXPECT_EQ(wanted[1].revents, POLLIN);
    // The one-descriptor form asks for the events it is given.
    EXPECT_EQ(PollDeadline::until(quiet.write.get(), Clock::now() + 60s, POLLOUT), 1);
}

TEST(PollDeadlineTest, ABytePutWhileWaitingEndsAWaitWithoutDeadline) {
    Pipe pipe;
    std::jthread writer([&] { pipe.put(); });
    EXPECT_EQ(PollDeadline::until(pipe.read.get(), PollDeadline::never), 1);
}

// Signals that reach the waiting thread while it sleeps in poll(2).
std::atomic<int> handled{0};
void countSignal(int) { handled.fetch_add(1); }

// The thread's state letter in /proc: 'S' while it sleeps in the kernel.
char threadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Whether the waiter sleeps (true) or has returned (false), once it does either.
bool asleep(const std::atomic<pid_t>& tid, const std::atomic<bool>& done) {
    for (;;) {
        if (done.load()) return false;
        if (tid.load() != 0 && threadState(tid.load()) == 'S') return true;
        std::this_thread::sleep_for(1ms);
    }
}

TEST(PollDeadlineTest, ASignalDuringTheWaitWaitsOn) {
    struct sigaction count {
    }, old{};
    count.sa_handler = countSignal;
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &count, &old), 0);

    for (const bool withDeadline : {false, true}) {
        SCOPED_TRACE(withDeadline ? "until a deadline" : "until ready");
        Pipe pipe;
        std::atomic<pid_t> tid{0};
        std::atomic<bool> done{false};
        int ready = -2;
        const auto deadline = withDeadline ? Clock::now() + 500ms : PollDeadline::never;
        std::jthread waiter([&] {
            tid = ::gettid();
            ready = PollDeadline::until(pipe.read.get(), deadline);
            done = true;
        });
        // Up to three signals, each sent while the waiter sleeps and awaited until handled; a
        // waiter that has returned meanwhile gets no more.
        for (int i = 0; i < 3 && asleep(tid, done); ++i) {
            const int before = handled.load();
            // A waiter whose deadline passed since it was seen asleep may have ended already.
            const int sent = pthread_kill(waiter.native_handle(), SIGUSR1);
            ASSERT_TRUE(sent == 0 || done.load()) << sent;
            while (handled.load() == before && !done.load()) std::this_thread::sleep_for(1ms);
        }
        if (!withDeadline && asleep(tid, done)) pipe.put();
        waiter.join();
        EXPECT_EQ(ready, withDeadline ? 0 : 1);
        if (withDeadline) {
            EXPECT_GE(Clock::now(), deadline);
        }
    }
    EXPECT_GE(handled.load(), 3);
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace poll_deadline_test

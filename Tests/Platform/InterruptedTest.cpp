#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Platform/Interrupted.hpp"

namespace interrupted_test {

// A call that answers a fixed sequence of (result, errno) pairs, one per try, and counts its tries.
struct Scripted {
    struct Answer {
        ssize_t result;
        int error;
    };
    std::vector<Answer> answers;
    size_t tries = 0;

    ssize_t operator()() {
        const Answer& answer = answers.at(tries++);
        errno = answer.error;
        return answer.result;
    }
};

TEST(InterruptedTest, OnlyAFailureWithEintrIsMadeAgain) {
    const struct {
        std::string name;
        std::vector<Scripted::Answer> answers;
        ssize_t result;
        int error;  // errno as the caller finds it afterwards
        size_t tries;
    } cases[] = {
        {"an answer at once", {{7, 0}}, 7, 0, 1},
        {"end of file is an answer", {{0, 0}}, 0, 0, 1},
        {"interrupted twice, then an answer", {{-1, EINTR}, {-1, EINTR}, {5, 0}}, 5, 0, 3},
        {"interrupted, then another failure", {{-1, EINTR}, {-1, EAGAIN}}, -1, EAGAIN, 2},
        {"another failure is answered as it is", {{-1, EBADF}}, -1, EBADF, 1},
        // errno from earlier is no failure of this call: a success is never made again.
        {"a success with a stale EINTR in errno", {{3, EINTR}}, 3, EINTR, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted call{c.answers};
        EXPECT_EQ(retryInterrupted(call), c.result);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(call.tries, c.tries);
    }
}

}  // namespace interrupted_test

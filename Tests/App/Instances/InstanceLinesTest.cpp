// The directory's lines on their own, over a directory of callbacks and a connector that always
// fails: what a line does after a failure, as the directory answers it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "Instances/InstanceLines.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeTime.hpp"

namespace instance_lines_test {

using namespace std::chrono_literals;
using After = InstanceLines::AfterFailure;

/// The directory as the lines see it: one key, a count of accepted keys, and scripted answers to
/// failures (`end` once they run out).
struct FakeDirectory {
    std::vector<After> answers;
    /// The first connect attempt counts a key accepted meanwhile (an unlock that ends while the
    /// line connects).
    bool acceptsKeyDuringFirstAttempt = false;
    int accepted = 0;
    int attempts = 0;
    std::vector<InstanceError::Kind> failures;

    InstanceLines::Directory hooks() {
        InstanceLines::Directory directory;
        directory.keysToTry = [] {
            InstanceKey key;
            key.secret.fill(7);
            return InstanceLines::Keys{{key, std::nullopt}};
        };
        directory.keysAccepted = [this] { return accepted; };
        directory.timeout = [] { return 5.0; };
        directory.pacing = [] { return InstanceLines::Pacing{2s, 5s, 30s}; };
        directory.status = [](const InstanceStatus&, const InstanceOrigin&, bool) {};
        directory.failure = [this](const InstanceOrigin&, const InstanceError& error) {
            failures.push_back(error.kind);
            return failures.size() <= answers.size() ? answers[failures.size() - 1] : After::end;
        };
        return directory;
    }
    InstanceLines::Connector connector() {
        return [this](InstanceEndpoint, InstanceKey, double) { return refuse(this); };
    }

    static asio::awaitable<std::shared_ptr<InstanceLineConnection>> refuse(FakeDirectory* self) {
        if (++self->attempts == 1 && self->acceptsKeyDuringFirstAttempt) ++self->accepted;
        throw InstanceError::wrongKey();
        co_return nullptr;
    }
};

TEST(InstanceLinesTest, AfterAFailureALineRetriesLaterWaitsForAKeyOrEnds) {
    struct Case {
        const char* name;
        After answer;
        bool keyAcceptedMeanwhile;
        int attempts;
        /// The pause the line then asks for; none: it ended.
        std::optional<Timekeeper::Duration> pause;
    };
    const Case cases[] = {
        {"retry", After::retry, false, 1, 5s},
        {"locked", After::awaitKey, false, 1, std::nullopt},
        // The key came while the line connected with the older ones: it tries again at once.
        {"locked, key accepted meanwhile", After::awaitKey, true, 2, std::nullopt},
        {"incompatible", After::end, false, 1, std::nullopt},
        // A new key does not bring an incompatible instance back.
        {"incompatible, key accepted meanwhile", After::end, true, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppTestSupport::FakeTime time;
        FakeDirectory directory;
        directory.answers = {c.answer};
        directory.acceptsKeyDuringFirstAttempt = c.keyAcceptedMeanwhile;
        auto lines = std::make_unique<InstanceLines>(directory.hooks(), directory.connector(), time);
        const auto origin = InstanceOrigin::address({"127.0.0.1", 4242});
        ASSERT_TRUE(lines->add(origin, InstanceEndpoint::address("127.0.0.1", 4242)));
        // A line runs on without pausing from one attempt to the next, up to a pause or its end.
        ASSERT_TRUE(
            AppTestSupport::runUntil([&] { return static_cast<int>(directory.failures.size()) >= c.attempts; }, 5s));
        EXPECT_EQ(directory.attempts, c.attempts);
        EXPECT_EQ(directory.failures, std::vector<InstanceError::Kind>(c.attempts, InstanceError::Kind::wrongKey));
        if (c.pause) EXPECT_EQ(time.asked, std::vector<Timekeeper::Duration>{*c.pause});
        else EXPECT_TRUE(time.asked.empty());
        // Lines that are gone end their pause under way.
        lines.reset();
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return time.pending() == 0; }, 5s));
    }
}

}  // namespace instance_lines_test

// ctest-labels: threaded
// An attached window on the tool's own endpoint in this process, over a capture engine the test
// clears, deletes and stops: each end of the instance's store is asked for again on the same
// connection, and a stopped capture is complete once.
#include <gtest/gtest.h>

#include "AttachedInstanceTesting.hpp"
#include "Support/EngineHarness.hpp"
#include "LumivaneTool/ToolEndpoint.hpp"

namespace attached_instance_engine_test {

using namespace AttachedInstanceTesting;
using Reason = AttachedInstance::Restart::Reason;

class AttachedInstanceEngineTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (window) {
            closeWindow(*window);
            AppTestSupport::runFor(50ms);
            window.reset();
        }
        if (listener) listener->stop();
        if (engine) EngineHarness::dropEngine(engine);
    }

    CaptureStatus startCapture() {
        auto snapshot = []() -> asio::awaitable<DeviceSnapshot> { co_return DeviceSnapshot{}; };
        return EngineHarness::onMain(engine->startCapture(std::nullopt, CaptureLevel::info, std::nullopt, snapshot));
    }
    /// Runs until `done` holds, moving the window's clock a poll on whenever it waits on it.
    bool settle(const std::function<bool()>& done) { return time.fake.settle(done, poll, std::chrono::seconds(30)); }
    std::string messages() const {
        std::string text;
        for (const auto& line : lines(log, "attach: ")) text += line + "\n";
        return text;
    }

    /// The window's poll; its polls and retries wait for the test's clock.
    static constexpr Timekeeper::Duration poll = 200ms;
    Time time;
    EngineHarness::FakeLogTools fakes;
    TestSupport::ScopedEnv follow{"LUMIVANE_FAKE_FOLLOW", "1"};  // 20 records, then quiet until stopped
    SystemLog::Recorder log;
    std::shared_ptr<LogCaptureEngine> engine;
    std::shared_ptr<InstanceListener> listener;
    std::unique_ptr<AttachedInstance> window;
};

TEST_F(AttachedInstanceEngineTest, StoreEndsAreAskedForAgainAndAStoppedCaptureIsCompleteOnce) {
    engine = EngineHarness::makeEngine(fakes.storePath());
    startCapture();
    ASSERT_TRUE(EngineHarness::eventually(
        [&] { return EngineHarness::onMainSync([&] { return engine->status(std::nullopt); }).retainedRows == 20; }));
    const auto key = DirectoryTesting::keyOf(3);
    listener = ToolEndpoint::makeInstanceEndpoint(key, {}, engine);
    const uint16_t port = EngineHarness::onMain(listener->start());

    InstanceStatus known;
    known.source = "console";
    const InstanceAttachment attachment{InstanceEndpoint::address("127.0.0.1", port), key, known,
                                        InstanceOrigin::address({"127.0.0.1", port}), true};
    auto setup = AttachedInstance::Setup::standard();
    setup.timekeeper = &time;
    window = std::make_unique<AttachedInstance>(attachment, 0, std::move(setup));
    window->poll = poll;
    window->start();
    ASSERT_TRUE(settle([&] { return window->link() == Link::live() && window->rowsHere() == 20; })) << messages();

    // Cleared at the instance: the rows start over on the same connection.
    EngineHarness::onMainSync([&] { return engine->clearLogs(); });
    ASSERT_TRUE(settle([&] { return window->restart().has_value(); })) << messages();
    EXPECT_EQ(window->restart()->reason, Reason::cleared);
    EXPECT_EQ(
        lines(log, "attach: store ended address=127.0.0.1:" + std::to_string(port) + " via=address reason=cleared")
            .size(),
        1u)
        << messages();
    EXPECT_TRUE(settle([&] { return window->link() == Link::live() && window->rowsHere() == 0; })) << messages();
    EXPECT_FALSE(window->storeEnded());

    // Deleted: the window waits for the next store, which a new capture makes.
    EngineHarness::onMainSync([&] { return engine->deleteStore(); });
    ASSERT_TRUE(settle([&] { return window->storeEnded(); })) << messages();
    EXPECT_EQ(lines(log, "reason=deleted").size(), 1u) << messages();
    startCapture();
    ASSERT_TRUE(settle([&] {
        return !window->storeEnded() && window->rowsHere() == 20 && window->link() == Link::live();
    })) << messages();
    EXPECT_EQ(window->restart()->reason, Reason::replaced);
    EXPECT_EQ(lines(log, "attach: opened ").size(), 1u);
    EXPECT_EQ(lines(log, "attach: reconnected ").size() + lines(log, "attach: connected again ").size(), 0u)
        << messages();

    // Stopped: "complete" once, whatever statuses follow.
    // The status watch may have seen the deleted store's capture stopped too, with a "complete".
    ASSERT_TRUE(settle([&] { return window->status().capturing; })) << messages();
    const size_t stops = lines(log, "attach: capture stopped ").size();
    const size_t completes = lines(log, "attach: complete ").size();
    EngineHarness::onMain(engine->stopCapture(std::nullopt));
    ASSERT_TRUE(settle([&] { return lines(log, "attach: complete ").size() == completes + 1; })) << messages();
    EXPECT_EQ(lines(log, "attach: capture stopped ").size(), stops + 1);
    // A few more statuses, each answered before the next poll begins.
    time.fake.steps(5, poll);
    EXPECT_EQ(lines(log, "attach: complete ").size(), completes + 1) << messages();
}

}  // namespace attached_instance_engine_test

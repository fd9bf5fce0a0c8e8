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
    bool settle(const std::function<bool()>& done) { return AppTestSupport::runUntil(done, std::chrono::seconds(30)); }
    std::string messages() const {
        std::string text;
        for (const auto& line : lines(log, "attach: ")) text += line + "\n";
        return text;
    }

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
    ASSERT_TRUE(EngineHarness::eventually([&] {
        return EngineHarness::onMainSync([&] { return engine->status(std::nullopt); }).retainedRows == 20;
    }));
    const auto key = DirectoryTesting::keyOf(3);
    listener = ToolEndpoint::makeInstanceEndpoint(key, {}, engine);
    const uint16_t port = EngineHarness::onMain(listener->start());

    InstanceStatus known;
    known.source = "console";
    const InstanceAttachment attachment{InstanceEndpoint::address("127.0.0.1", port), key, known,
                                        InstanceOrigin::address({"127.0.0.1", port}), true};
    window = std::make_unique<AttachedInstance>(attachment, 0);
    window->poll = 200ms;
    window->start();
    ASSERT_TRUE(settle([&] { return window->link() == Link::live() && window->rowsHere() == 20; })) << messages();

    // Cleared at the instance: the rows start over on the same connection.
    EngineHarness::onMainSync([&] { return engine->clearLogs(); });
    ASSERT_TRUE(settle([&] { return window->restart().has_value(); })) << messages();
    EXPECT_EQ(window->restart()->reason, Reason::cleared);
    EXPECT_EQ(lines(log, "attach: store ended address=127.0.0.1:" + std::to_string(port) + " via=address reason=cleared").size(),
              1u)
        << messages();
    EXPECT_TRUE(settle([&] { return window->link() == Link::live() && window->rowsHere() == 0; })) << messages();
    EXPECT_FALSE(window->storeEnded());

    // Deleted: the window waits for the next store, which a new capture makes.
    EngineHarness::onMainSync([&] { return engine->deleteStore(); });
    ASSERT_TRUE(settle([&] { return window->storeEnded(); })) << messages();
    EXPECT_EQ(lines(log, "reason=deleted").size(), 1u) << messages();
    startCapture();
    ASSERT_TRUE(settle([&] { return !window->storeEnded() && window->rowsHere() == 20 && window->link() == Link::live(); }))
        << messages();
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
    AppTestSupport::runFor(1s);
    EXPECT_EQ(lines(log, "attach: complete ").size(), completes + 1) << messages();
}

}  // namespace attached_instance_engine_test

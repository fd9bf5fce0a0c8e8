// ctest-labels: threaded
// Attached windows against real `lumivane serve` instances on loopback, each with a key file of
// its own and the fake log tool as its source (a fixed number of records, then the capture
// ends), some behind a proxy that cuts or throttles the connection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>

#include "AttachedInstanceTesting.hpp"
#include "Support/FaultProxy.hpp"
#include "ServeTesting.hpp"
#include "Support/TestSupport.hpp"

namespace attached_instance_serve_test {

using namespace AttachedInstanceTesting;

using ServeTesting::Serve;

class AttachedInstanceServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(TestSupport::binPath("lumivane"))) GTEST_SKIP() << "lumivane is not built";
    }
    void TearDown() override {
        for (auto& window : windows) {
            closeWindow(*window);
        }
        AppTestSupport::runFor(50ms);
        windows.clear();
    }

    /// A window on the instance at `port` with real connections, paced for a test: its polls,
    /// retries and naps wait for the test's clock, its short catch-up pauses are real.
    AttachedInstance& attach(uint16_t port, const InstanceKey& key, bool thisMac = true) {
        InstanceStatus status;
        status.source = "console";
        const InstanceAttachment attachment{InstanceEndpoint::address("127.0.0.1", port), key, status,
                                            InstanceOrigin::address({"127.0.0.1", port}), thisMac};
        auto setup = AttachedInstance::Setup::standard();
        setup.timekeeper = &time;
        windows.push_back(std::make_unique<AttachedInstance>(attachment, 0, std::move(setup)));
        auto& window = *windows.back();
        window.retry = pace;
        window.poll = pace;
        return window;
    }
    /// Runs until `done` holds, moving the clock a poll on whenever a window waits on it.
    bool settle(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return time.fake.settle(done, pace, limit);
    }
    std::string messages() const {
        std::string text;
        for (const auto& line : lines(log, "attach: ")) text += line + "\n";
        return text;
    }
    /// Live, with every row of a capture that has ended (at least `rows`: a new viewer starts
    /// the capture again, which writes the records once more).
    static bool holdsAll(AttachedInstance& window, int64_t rows) {
        return window.link() == Link::live() && !window.status().capturing && window.status().rows >= rows &&
               window.rowsHere() == window.status().rows && window.lastRow() == window.status().rows;
    }

    /// The windows' poll and retry.
    static constexpr Timekeeper::Duration pace = 300ms;
    TestSupport::TempDir dir;
    SystemLog::Recorder log;
    Time time;
    std::vector<std::unique_ptr<AttachedInstance>> windows;
};

TEST_F(AttachedInstanceServeTest, AFirstAttachHoldsExactlyTheInstancesRows) {
    Serve serve(dir, "a", ServeTesting::records(500));
    ASSERT_TRUE(serve.ready()) << serve.output();
    auto& window = attach(serve.port(), serve.key());
    std::vector<Link::Kind> links;
    QObject::connect(&window, &AttachedInstance::linkChanged, [&] { links.push_back(window.link().kind); });
    window.start();
    ASSERT_TRUE(settle([&] { return holdsAll(window, 500); })) << messages() << serve.output();
    // A first status may come before the viewer's arrival has started the capture, and that
    // empty, idle store is complete too: what counts is the "complete" of the capture's rows.
    const auto completeWithRows = [&] {
        const auto completes = lines(log, "attach: complete ");
        return !completes.empty() && completes.back().find(" here=500 holds=500 ") != std::string::npos;
    };
    ASSERT_TRUE(settle(completeWithRows)) << messages();
    EXPECT_EQ(lines(log, "attach: opened ").size(), 1u);
    EXPECT_EQ(lines(log, "attach: loaded ").size(), 1u);
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links.back(), Link::Kind::live);
    EXPECT_EQ(window.lost(), 0);
    EXPECT_EQ(window.rowsHere(), 500);
    // The capture ended: one "complete" for it however many statuses follow (a second of polls).
    const auto completes = lines(log, "attach: complete ");
    ASSERT_LE(completes.size(), 2u) << messages();
    time.fake.steps(3, pace);
    EXPECT_EQ(lines(log, "attach: complete ").size(), completes.size()) << messages();
}

TEST_F(AttachedInstanceServeTest, ACutWhileCatchingUpResumesWithoutLosingOrDoublingARow) {
    constexpr int records = 20000;
    Serve serve(dir, "a", ServeTesting::records(records));
    ASSERT_TRUE(serve.ready()) << serve.output();
    // A first viewer starts the capture; the second comes once the instance holds every row.
    auto& first = attach(serve.port(), serve.key());
    first.start();
    // The bounds below only end a failing run: under a sanitizer on busy cores, making the
    // 20,000 rows alone has taken over 30 s.
    ASSERT_TRUE(settle([&] { return holdsAll(first, records); }, std::chrono::seconds(120))) << messages();

    TestSupport::FaultProxy proxy("127.0.0.1", serve.port());
    proxy.throttle(16 * 1024);
    auto& window = attach(proxy.port(), serve.key());
    window.start();
    ASSERT_TRUE(settle([&] {
        return window.link() == Link::loading() && window.stream() && window.stream()->received().rows > 0;
    })) << messages();
    proxy.cut();
    ASSERT_TRUE(settle([&] { return window.link().kind == Link::Kind::reconnecting; })) << messages();
    const auto held = window.position();
    ASSERT_TRUE(held);
    EXPECT_LT(held->row, records);
    proxy.forward();
    // Each start of the capture (a new viewer's, the reconnect's) writes the records again: the
    // window loads up to 60,000 rows.
    ASSERT_TRUE(settle([&] { return holdsAll(window, records); }, std::chrono::seconds(120))) << messages();
    EXPECT_EQ(lines(log, "attach: reconnected address=127.0.0.1:" + std::to_string(proxy.port())).size(), 1u);
    EXPECT_EQ(window.restart(), std::nullopt);  // resumed after its position
    EXPECT_EQ(window.lost(), 0);
}

TEST_F(AttachedInstanceServeTest, AKilledInstanceIsGoneAndItsSuccessorStartsTheRowsOver) {
    auto serve = std::make_unique<Serve>(dir, "a", ServeTesting::records(40));
    ASSERT_TRUE(serve->ready()) << serve->output();
    const uint16_t port = serve->port();
    auto& window = attach(port, serve->key());
    window.start();
    ASSERT_TRUE(settle([&] { return holdsAll(window, 40); })) << messages();
    const std::string firstName = window.status().name;

    serve->kill();
    ASSERT_TRUE(settle([&] { return window.link().kind == Link::Kind::gone; })) << messages();
    time.fake.steps(3, pace);  // more failed attempts
    EXPECT_GE(window.failures(), 2);
    EXPECT_EQ(lines(log, "attach: instance quit ").size(), 1u) << messages();

    serve = std::make_unique<Serve>(dir, "a", ServeTesting::records(25), port);
    ASSERT_TRUE(serve->ready()) << serve->output();
    // Status polls pace themselves by ten times the round trip, up to 30 s: on a loaded machine
    // the poll that sees the capture end may come after a slow one.
    ASSERT_TRUE(settle([&] { return holdsAll(window, 25); }, std::chrono::seconds(120))) << messages();
    EXPECT_NE(window.status().name, firstName);
    ASSERT_TRUE(window.restart());
    EXPECT_EQ(window.restart()->reason, AttachedInstance::Restart::Reason::anotherInstance);
    EXPECT_EQ(lines(log, "attach: started over ").size(), 1u) << messages();
}

TEST_F(AttachedInstanceServeTest, AnotherKeyParksTheWindowUntilItFollowsAgain) {
    Serve serve(dir, "a", ServeTesting::records(10));
    ASSERT_TRUE(serve.ready()) << serve.output();
    TestSupport::FaultProxy proxy("127.0.0.1", serve.port());
    auto& window = attach(proxy.port(), DirectoryTesting::keyOf(7), false);
    window.start();
    const auto keyText = Link::failed("The key Lumivane holds no longer opens this instance.");
    ASSERT_TRUE(settle([&] { return window.link() == keyText; })) << messages();
    EXPECT_EQ(proxy.accepted(), 1);
    time.fake.advanceInSteps(1s, pace);
    EXPECT_EQ(proxy.accepted(), 1);

    window.follow();
    ASSERT_TRUE(settle([&] { return proxy.accepted() == 2 && window.link() == keyText; })) << messages();
    time.fake.advanceInSteps(1s, pace);
    EXPECT_EQ(proxy.accepted(), 2);
}

/// MiB of a kilobyte line of /proc/self/status ("VmRSS", "VmHWM").
double statusMiB(const std::string& field) {
    const auto status = TestSupport::readFile("/proc/self/status");
    const auto at = status.find("\n" + field + ":");
    return at == std::string::npos ? 0 : std::strtod(status.c_str() + at + field.size() + 2, nullptr) / 1024.0;
}

TEST_F(AttachedInstanceServeTest, ASlowNetworkHoldsTheRowsBackAtTheInstance) {
    if constexpr (!TestSupport::sanitizer.empty())
        GTEST_SKIP() << "a sanitizer's own memory hides what the window holds";
    constexpr int records = 200000;
    Serve serve(dir, "a", ServeTesting::records(records));
    ASSERT_TRUE(serve.ready()) << serve.output();
    TestSupport::FaultProxy proxy("127.0.0.1", serve.port());
    proxy.throttle(128 * 1024);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";  // the high-water mark starts again from here
    }
    const double start = statusMiB("VmRSS");
    auto& window = attach(proxy.port(), serve.key());
    window.start();
    ASSERT_TRUE(settle([&] { return holdsAll(window, records); }, std::chrono::seconds(120))) << messages();
    EXPECT_EQ(window.lost(), 0);
    // About 20 MiB on a quiet machine; a loaded one has reached 64 (the allocator keeps more
    // arenas when its threads contend), so the bound sits well above both.
    EXPECT_LE(statusMiB("VmHWM") - start, 96.0);
}

}  // namespace attached_instance_serve_test

// The capture's hold on idle and sleep, against a stand-in for logind's Manager on a private bus
// (dbus-daemon) that the test starts: what is asked, that one inhibitor serves every holder, and
// that the last holder's release closes it (the stand-in sees its pipe hang up).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QScopeGuard>
#include <QThread>

#include "TestSupport/AppTestSupport.hpp"
#include "Support/PeerProcess.hpp"
#include "Sources/CaptureActivity.hpp"
#include "Support/SleepInhibitor.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "Platform/UniqueFd.hpp"

namespace sleep_inhibitor_test {

namespace {

// Answers Inhibit as logind does: with the write end of a pipe whose read end it keeps, so that
// the inhibitor ends when every copy of the write end is closed.
class FakeLogind final : public QDBusVirtualObject {
public:
    struct Call {
        QStringList arguments;
        std::shared_ptr<UniqueFd> readEnd;
    };

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != "org.freedesktop.login1.Manager" || message.member() != "Inhibit") return false;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return connection.send(message.createErrorReply("org.example.Failed", "pipe"));
        Call call{{}, std::make_shared<UniqueFd>(ends[0])};
        for (const auto& argument : message.arguments()) call.arguments << argument.toString();
        {
            std::lock_guard guard(lock);
            calls.push_back(call);
        }
        const QDBusUnixFileDescriptor writeEnd(ends[1]);
        ::close(ends[1]);
        return connection.send(message.createReply(QVariant::fromValue(writeEnd)));
    }

    std::vector<Call> taken() const {
        std::lock_guard guard(lock);
        return calls;
    }
    /// True once every copy of the n-th inhibitor's descriptor is closed.
    bool released(size_t n) const {
        const auto all = taken();
        if (n >= all.size()) return false;
        pollfd p{all[n].readEnd->get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }

private:
    mutable std::mutex lock;
    std::vector<Call> calls;
};

class SleepInhibitorTest : public ::testing::Test {
protected:
    SleepInhibitorTest()
        : daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket()},
                 {}, dir.file("daemon.out")) {}
    ~SleepInhibitorTest() override {
        if (logindBus) {
            logindBus->unregisterObject("/org/freedesktop/login1");
            QDBusConnection::disconnectFromBus("fake-logind");
        }
        QDBusConnection::disconnectFromBus("app");
        logindThread.quit();
        logindThread.wait();
    }

    std::string socket() const { return dir.file("bus"); }
    QString address() const { return QString::fromStdString("unix:path=" + socket()); }
    void waitForBus() {
        ASSERT_TRUE(AppTestSupport::waitForBus(socket())) << TestSupport::readFile(dir.file("daemon.out"));
    }
    void startLogind() {
        waitForBus();
        logindThread.start();
        logind.moveToThread(&logindThread);
        logindBus.emplace(QDBusConnection::connectToBus(address(), "fake-logind"));
        ASSERT_TRUE(logindBus->isConnected());
        ASSERT_TRUE(logindBus->registerService("org.freedesktop.login1"));
        ASSERT_TRUE(logindBus->registerVirtualObject("/org/freedesktop/login1", &logind));
    }
    QDBusConnection appBus() {
        QDBusConnection bus = QDBusConnection::connectToBus(address(), "app");
        EXPECT_TRUE(bus.isConnected());
        return bus;
    }

    TestSupport::TempDir dir;
    TestSupport::PeerProcess daemon;
    QThread logindThread;
    FakeLogind logind;
    std::optional<QDBusConnection> logindBus;
};

TEST_F(SleepInhibitorTest, OneInhibitorWhileAnyWindowCapturesClosedByTheLast) {
    startLogind();
    SleepInhibitor inhibitor(appBus());
    SystemLog::Recorder log;
    {
        CaptureActivity first(&inhibitor);
        CaptureActivity second(&inhibitor);
        first.setHolding(true);
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return inhibitor.inhibiting(); }));
        second.setHolding(true);
        EXPECT_FALSE(inhibitor.asking()) << "one inhibitor for every window";
        ASSERT_EQ(logind.taken().size(), 1u);
        EXPECT_EQ(logind.taken()[0].arguments, (QStringList{"idle:sleep", "Lumivane", "Capturing logs", "block"}));

        first.setHolding(false);
        EXPECT_TRUE(inhibitor.inhibiting());
        EXPECT_FALSE(logind.released(0)) << "another window still captures";
        // The second window goes while it captures.
    }
    EXPECT_FALSE(inhibitor.inhibiting());
    EXPECT_EQ(inhibitor.holders(), 0);
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return logind.released(0); }));

    // A new capture takes a new inhibitor; the calls arrive in order, so the second window asked
    // for none.
    inhibitor.acquire();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return inhibitor.inhibiting(); }));
    EXPECT_EQ(logind.taken().size(), 2u);
    inhibitor.release();
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return logind.released(1); }));
    EXPECT_TRUE(log.matching("inhibitor: logind is not available").empty());
}

TEST_F(SleepInhibitorTest, AnAnswerAfterTheLastReleaseIsClosed) {
    startLogind();
    SleepInhibitor inhibitor(appBus());
    inhibitor.acquire();
    inhibitor.release();  // before the answer has come
    EXPECT_EQ(inhibitor.holders(), 0);
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return logind.released(0); }));
    EXPECT_FALSE(inhibitor.inhibiting());
    inhibitor.release();
    EXPECT_EQ(inhibitor.holders(), 0) << "a release without a hold is ignored";
}

TEST_F(SleepInhibitorTest, WithoutLogindCapturesRunAndThatIsLoggedOnce) {
    waitForBus();
    SystemLog::Recorder log;
    const auto told = [&] { return log.matching("inhibitor: logind is not available").size(); };
    {
        SleepInhibitor nobody(appBus());  // a bus without login1
        for (int round = 0; round < 2; ++round) {
            CaptureActivity activity(&nobody);
            activity.setHolding(true);
            ASSERT_TRUE(AppTestSupport::runUntil([&] { return !nobody.asking(); }));
            activity.setHolding(false);
        }
        EXPECT_FALSE(nobody.inhibiting());
        EXPECT_EQ(told(), 1u);
        EXPECT_NE(log.matching("inhibitor: logind")[0].message.find("org.freedesktop.DBus.Error.ServiceUnknown"),
                  std::string::npos)
            << log.matching("inhibitor: logind")[0].message;
    }
    log.clear();
    // No bus at all: said at once, without waiting.
    SleepInhibitor noBus(
        QDBusConnection::connectToBus(QString::fromStdString("unix:path=" + dir.file("no-bus")), "no-bus"));
    const auto cleanup = qScopeGuard([] { QDBusConnection::disconnectFromBus("no-bus"); });
    noBus.acquire();
    EXPECT_EQ(told(), 1u);
    EXPECT_FALSE(noBus.inhibiting());
    noBus.release();
}

}  // namespace

}  // namespace sleep_inhibitor_test

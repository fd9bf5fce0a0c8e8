// ctest-labels: peers
// A window on a real relay (`lumivane relay serve`, inside a network namespace of the test's own)
// whose computer has no journal to read: the relay's log tool ends at once, the relay says why in
// the stream's last record, and the window's status bar shows that reason beside "Disconnected".
#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "TestSupport/AppTestSupport.hpp"
#include "Support/PrivateNetwork.hpp"
#include "Support/RelayProcess.hpp"
#include "Support/AppStyle.hpp"
#include "Window/WindowBars.hpp"
#include "Window/StatusBar.hpp"
#include "Window/StatusBarContent.hpp"
#include "../Window/WindowTesting.hpp"

namespace remote_mac_connection_source_peer_test {

namespace {

using Status = SocketSource::Status;

TEST(RemoteMacConnectionSourcePeerTest, ARelayWithoutAJournalSaysWhyTheStreamEnded) {
    // Before anything starts the utility pool: its threads must connect inside the namespace.
    if (const auto why = TestSupport::enterPrivateNetwork()) GTEST_SKIP() << *why;
    TestSupport::TempDir dir;
    const std::string journal = dir.file("journal");
    std::filesystem::create_directories(journal);  // a journal folder with no journal in it
    TestSupport::RelayProcess relay(TestSupport::binPath("lumivane"), {"relay", "serve", "--no-auth", "--port", "0"},
                                    {"LUMIVANE_JOURNAL_DIRECTORY=" + journal, "LUMIVANE_TOOL_OVERRIDES="});
    ASSERT_NE(relay.port(), 0) << relay.firstLine() << relay.errorOutput();

    WindowTesting::StandIns stand;
    WindowParts setup = stand.setup();
    setup.makeRemote = [](const std::string& host, uint16_t port, const std::string& level,
                          const std::optional<std::string>& token, const std::string& dbPath) {
        return std::make_shared<RemoteMacConnectionSource>(host, port, level, token, dbPath);
    };
    WindowModel window(std::move(setup));
    window.windowAppeared();
    window.connectRemoteMac("127.0.0.1", relay.port(), "", "default");
    ASSERT_NE(window.log().remoteSource(), nullptr);
    ASSERT_TRUE(AppTestSupport::runUntil(
        [&] { return window.log().remoteSource()->status().kind == Status::Kind::disconnected; },
        std::chrono::seconds(20)))
        << window.log().remoteSource()->status().text << relay.errorOutput();
    const std::string reason = window.log().remoteSource()->status().text;
    EXPECT_TRUE(reason.starts_with("The relay's log stream ended: No journal files in " + journal + "; ")) << reason;
    EXPECT_TRUE(reason.ends_with(". (lumivane-log: exit status 1)")) << reason;

    // The window's status bar: the reason follows "Disconnected", cut to fit, whole in its tooltip.
    QWidget frame;
    frame.resize(900, 40);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new StatusBar(&frame);
    layout->addWidget(bar);
    bar->setInputs(WindowBars::statusBarInputs(window));
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    AppTestSupport::runFor(std::chrono::milliseconds(20));
    QStringList texts;
    const QLabel* shown = nullptr;
    for (const QLabel* label : bar->segment().findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) texts << label->text();
        if (label->toolTip() == QString::fromStdString(reason)) shown = label;
    }
    ASSERT_NE(shown, nullptr) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Disconnected")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(shown->isVisible());
    AppTestSupport::saveScreenshot(frame, "status-bar-relay-ended");
    AppStyle::apply(*qApp, AppStyle::Appearance::dark);
    AppTestSupport::runFor(std::chrono::milliseconds(20));
    AppTestSupport::saveScreenshot(frame, "status-bar-relay-ended-dark");
    AppStyle::apply(*qApp, AppStyle::Appearance::light);
    window.windowClosed();
}

}  // namespace

}  // namespace remote_mac_connection_source_peer_test

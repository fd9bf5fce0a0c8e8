/*
 * Drives the connect form by key presses and checks what reaches its two callbacks. The fields
 * decide whether connecting is enabled, Return in the token field hands over host and port, and
 * Escape cancels. Token and level are not passed to the callback; the caller reads them from the
 * view.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "TestSupport/AppTestSupport.hpp"
#include "Sources/RemoteMacConnectView.hpp"

namespace remote_mac_connect_view_test {

namespace {

TEST(RemoteMacConnectViewTest, ConnectNeedsAHostAndAPortAndTheTokenAndLevelAreReadBack) {
    std::vector<std::pair<std::string, uint16_t>> connects;
    int cancels = 0;
    // The callbacks write to locals declared before the view, so these outlive it.
    RemoteMacConnectView view(
        "", "21570", "", "info", [&](const std::string& host, uint16_t port) { connects.emplace_back(host, port); },
        [&] { ++cancels; });
    view.show();
    EXPECT_FALSE(view.connectEnabled()) << "no host yet";
    EXPECT_EQ(view.level(), "info");
    EXPECT_EQ(view.tokenField().echoMode(), QLineEdit::Password);

    // The tab and the trailing space must be gone from the host the callback receives.
    QTest::keyClicks(&view.hostField(), "\tworkstation.local ");
    EXPECT_TRUE(view.connectEnabled()) << "the token may stay empty";
    QTest::keyClicks(&view.tokenField(), "s3cret");
    view.levelPicker().setCurrentIndex(2);
    EXPECT_EQ(view.level(), "debug");
    AppTestSupport::saveScreenshot(view, "remote-connect-sheet");

    QTest::keyClick(&view.tokenField(), Qt::Key_Return);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0], (std::pair<std::string, uint16_t>{"workstation.local", 21570}));
    EXPECT_EQ(view.token(), "s3cret");

    view.portField().setText("-1");
    EXPECT_FALSE(view.connectEnabled());
    // Cancelling works even while the bad port keeps Connect disabled.
    QTest::keyClick(&view.tokenField(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
}

}  // namespace

}  // namespace remote_mac_connect_view_test

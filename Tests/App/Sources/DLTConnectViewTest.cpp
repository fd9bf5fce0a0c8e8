/*
 * Checks how the connect sheet turns two typed texts into a host and a port. The first test feeds
 * text pairs straight to ConnectTarget::read; the second types into the fields and watches the
 * button, the Return and Escape keys and the two callbacks. The sheet hands over the trimmed
 * values but keeps the fields as typed.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "TestSupport/AppTestSupport.hpp"
#include "Sources/DLTConnectView.hpp"

namespace dlt_connect_view_test {

namespace {

TEST(DLTConnectViewTest, TheInputIsValidForATrimmedHostAndAWholePortNumber) {
    struct Case {
        std::string host, port;
        std::optional<ConnectTarget> expected;
    };
    // Spaces, tabs and the no-break space are trimmed, line breaks are not: "3490\n" is no number,
    // while a lone line break counts as a host. The port must fit 16 bits, so 0 passes and 65536
    // does not.
    const Case cases[] = {
        {"localhost", "3490", ConnectTarget{"localhost", 3490}},
        {" \tecu.local\u00a0", " 3490\t", ConnectTarget{"ecu.local", 3490}},
        {"ecu", "+3490", ConnectTarget{"ecu", 3490}},
        {"ecu", "0", ConnectTarget{"ecu", 0}},
        {"ecu", "65536", {}},
        {"ecu", "-1", {}},
        {"ecu", "34 90", {}},
        {"ecu", "3490\n", {}},
        {"ecu", "", {}},
        {"   ", "3490", {}},
        {"\n", "3490", ConnectTarget{"\n", 3490}},  // line breaks are not trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectTarget::read(c.host, c.port), c.expected) << c.host << "|" << c.port;
}

TEST(DLTConnectViewTest, ConnectHandsOverTheTrimmedHostAndPortAndCancelCallsBack) {
    std::vector<std::pair<std::string, uint16_t>> connects;
    int cancels = 0;
    DLTConnectView view(
        "localhost", "3490", [&](const std::string& host, uint16_t port) { connects.emplace_back(host, port); },
        [&] { ++cancels; });
    view.show();
    EXPECT_TRUE(view.connectEnabled());
    AppTestSupport::saveScreenshot(view, "dlt-connect-sheet");

    view.hostField().clear();
    QTest::keyClicks(&view.hostField(), "  ecu.local ");
    view.portField().clear();
    // 70000 is all digits but above 65535, so the range alone disables the button.
    QTest::keyClicks(&view.portField(), "70000");
    EXPECT_FALSE(view.connectEnabled());
    QTest::keyClick(&view.portField(), Qt::Key_Return);
    EXPECT_TRUE(connects.empty()) << "Return does nothing while the port is not valid";

    view.portField().clear();
    QTest::keyClicks(&view.portField(), "13400");
    EXPECT_TRUE(view.connectEnabled());
    QTest::mouseClick(&view.connectButton(), Qt::LeftButton);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0], (std::pair<std::string, uint16_t>{"ecu.local", 13400}));
    EXPECT_EQ(view.host(), "  ecu.local ") << "the window keeps the texts as typed";

    QTest::mouseClick(&view.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    // Escape takes the same way as the button, and the first cancel has left the sheet working.
    QTest::keyClick(&view.portField(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);
}

}  // namespace

}  // namespace dlt_connect_view_test

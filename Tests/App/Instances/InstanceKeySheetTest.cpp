// The key sheet on screen: the command that prints the key shows whole beside its copy button,
// however long the tool's path, with a failed try's sentence under the field; pictured in both
// looks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "Instances/InstanceKeySheet.hpp"
#include "Support/AppStyle.hpp"
#include "Widgets/CodeBlock.hpp"

namespace instance_key_sheet_test {

using Kind = InstanceDirectory::Unlock::Kind;

InstanceKeySheetModel::Unlock answering(Kind kind) {
    return [kind](std::string) -> asio::awaitable<InstanceDirectory::Unlock> {
        co_return InstanceDirectory::Unlock{kind, {}, std::nullopt};
    };
}

// What the user met: a build's tool path ran under the copy button ("…/bin/lumivane k").
TEST(InstanceKeySheetTest, TheWholeCommandStandsBesideTheCopyButton) {
    FakeClipboard clipboard;
    const std::string command = "/home/someone/src/lumivane/build/default/LumivaneTool/bin/lumivane key";
    InstanceKeySheet sheet("Lumivane 7 on studio", answering(Kind::wrongKey), command, clipboard);
    sheet.open();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return sheet.isVisible(); }));
    QTest::keyClicks(&sheet.keyField(), "lvk1-not-this-one");
    QTest::mouseClick(&sheet.unlockButton(), Qt::LeftButton);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return sheet.model().problem().has_value(); }));
    AppTestSupport::runFor(std::chrono::milliseconds(20));

    CodeBlock& block = sheet.command();
    QTextEdit* text = block.wrappedText();
    ASSERT_NE(text, nullptr) << "the command wraps rather than scroll under the button";
    EXPECT_EQ(text->toPlainText().toStdString(), command);
    EXPECT_EQ(block.width(), sheet.width() - 40) << "the sheet keeps its width";
    const QRect button = block.copyButton()->geometry();
    EXPECT_FALSE(text->geometry().intersects(button));
    EXPECT_LE(text->document()->size().width(), text->viewport()->width());
    EXPECT_LE(text->document()->size().height(), text->viewport()->height()) << "every line shows";
    // The sheet grew to hold the block's lines: nothing below it is pushed out.
    EXPECT_LE(sheet.unlockButton().geometry().bottom(), sheet.height());

    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        AppStyle::apply(*qApp, look);
        AppTestSupport::runFor(std::chrono::milliseconds(20));
        AppTestSupport::saveScreenshot(sheet, look == AppStyle::Appearance::dark
                                                  ? "instance-key-sheet-long-command-dark"
                                                  : "instance-key-sheet-long-command-light");
    }
    AppStyle::apply(*qApp, AppStyle::Appearance::light);
    AppTestSupport::runFor(std::chrono::milliseconds(20));

    QTest::mouseClick(block.copyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard.text(), command);
    sheet.reject();
}

}  // namespace instance_key_sheet_test

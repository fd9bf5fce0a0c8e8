#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "Widgets/CodeBlock.hpp"

namespace code_block_test {

namespace {

TEST(CodeBlockTest, CopyPutsExactlyTheTextThereAndTheCheckStays) {
    FakeClipboard clipboard;
    const QString text = "{\n  \"a\": \"b\"\n}";
    CodeBlock block(text, clipboard);
    block.resize(400, block.sizeHint().height());
    block.show();
    EXPECT_FALSE(block.copied());
    EXPECT_EQ(block.copyButton()->property("symbol").toString(), "doc.on.doc");
    EXPECT_EQ(block.copyButton()->toolTip(), "Copy");
    EXPECT_EQ(block.textLabel()->text(), text) << "shown verbatim";
    EXPECT_TRUE(block.textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);

    int changes = 0;
    QObject::connect(&block, &CodeBlock::copiedChanged, [&] { ++changes; });
    block.copyButton()->click();
    block.copyButton()->click();
    EXPECT_TRUE(block.copied());
    EXPECT_EQ(block.copyButton()->property("symbol").toString(), "checkmark");
    EXPECT_EQ(clipboard.text(), text.toStdString()) << "no line end added";
    EXPECT_EQ(clipboard.writes, 2);
    EXPECT_EQ(changes, 1);
    // The button sits 6 px in from the top and trailing edges.
    EXPECT_EQ(block.copyButton()->geometry().top(), 6);
    EXPECT_EQ(block.width() - block.copyButton()->geometry().right() - 1, 6);
    AppTestSupport::saveScreenshot(block, "code-block-copied");
}

}  // namespace

}  // namespace code_block_test

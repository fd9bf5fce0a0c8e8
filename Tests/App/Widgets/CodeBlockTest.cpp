// The code block: what the copy button puts on the clipboard, and where the text stands beside it.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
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

// A command wider than its block wraps, anywhere inside a path, in a column beside the copy
// button: no part of it lies under the button, and every line shows.
TEST(CodeBlockTest, AWrappingBlockShowsTheWholeCommandBesideItsButton) {
    FakeClipboard clipboard;
    const QString command = "/home/someone/src/lumivane/build/default/LumivaneTool/bin/lumivane key";
    CodeBlock block(command, clipboard, nullptr, CodeBlock::Overflow::wrap);
    ASSERT_EQ(block.textLabel(), nullptr);
    QTextEdit* text = block.wrappedText();
    ASSERT_NE(text, nullptr);
    for (const int width : {360, 200}) {
        SCOPED_TRACE(width);
        block.resize(width, block.heightForWidth(width));
        block.show();
        AppTestSupport::runFor(std::chrono::milliseconds(10));
        EXPECT_EQ(text->toPlainText(), command) << "shown verbatim, no break characters added";
        EXPECT_FALSE(text->geometry().intersects(block.copyButton()->geometry()));
        EXPECT_LE(text->geometry().right(), block.copyButton()->geometry().left());
        EXPECT_LE(text->document()->size().width(), text->viewport()->width()) << "nothing runs past the column";
        EXPECT_LE(text->document()->size().height(), text->viewport()->height()) << "every line shows";
        EXPECT_GT(text->document()->size().height(), QFontMetrics(text->font()).height()) << "it wrapped";
    }
    block.copyButton()->click();
    EXPECT_EQ(clipboard.text(), command.toStdString());
}

}  // namespace

}  // namespace code_block_test

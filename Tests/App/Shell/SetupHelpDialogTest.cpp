#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "TestSupport/KeyboardTesting.hpp"
#include "Shell/SetupHelpDialog.hpp"
#include "Widgets/CodeBlock.hpp"

namespace setup_help_dialog_test {

namespace {

using SetupHelp::Tool;

const std::string path = "/opt/My Apps/lumivane-mcp";

TEST(SetupHelpDialogTest, TabsShowTheirSnippetAndStartUncopied) {
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    SetupHelpDialog dialog(path, clipboard, opener);
    dialog.show();
    EXPECT_EQ(dialog.size(), QSize(660, 580));
    ASSERT_EQ(dialog.tabButtons().size(), 4u);
    EXPECT_EQ(dialog.tabButtons()[2]->text(), "VS Code");
    EXPECT_EQ(dialog.tool(), Tool::claudeCode);
    EXPECT_TRUE(dialog.tabButtons()[0]->isChecked());
    EXPECT_EQ(dialog.instructionLabel()->text(), "Run in your terminal:");
    EXPECT_EQ(dialog.codeBlock()->text().toStdString(), SetupHelp::setupText(Tool::claudeCode, path).snippet);
    AppTestSupport::saveScreenshot(dialog, "setup-help-claude-code");

    dialog.codeBlock()->copyButton()->click();
    EXPECT_EQ(clipboard.text(), SetupHelp::setupText(Tool::claudeCode, path).snippet);
    EXPECT_TRUE(dialog.codeBlock()->copied());

    // The same tab again keeps the block; another tab and back make new ones.
    dialog.tabButtons()[0]->click();
    EXPECT_TRUE(dialog.codeBlock()->copied());
    EXPECT_TRUE(dialog.tabButtons()[0]->isChecked());
    dialog.tabButtons()[2]->click();
    EXPECT_EQ(dialog.tool(), Tool::vscode);
    EXPECT_FALSE(dialog.codeBlock()->copied());
    EXPECT_EQ(dialog.codeBlock()->text().toStdString(), SetupHelp::setupText(Tool::vscode, path).snippet);
    EXPECT_TRUE(dialog.tabButtons()[2]->isChecked());
    EXPECT_FALSE(dialog.tabButtons()[0]->isChecked());
    AppTestSupport::saveScreenshot(dialog, "setup-help-vscode");
    dialog.tabButtons()[0]->click();
    EXPECT_FALSE(dialog.codeBlock()->copied());

    dialog.linkButton()->click();
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].toString(), "https://modelcontextprotocol.io");
}

TEST(SetupHelpDialogTest, ReturnIsDoneAndANewPresentationStartsOnClaudeCode) {
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    {
        SetupHelpDialog dialog(path, clipboard, opener);
        dialog.show();
        dialog.selectTool(Tool::vscode);
        EXPECT_TRUE(dialog.doneButton()->isDefault());
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
    }
    SetupHelpDialog again(path, clipboard, opener);
    EXPECT_EQ(again.tool(), Tool::claudeCode);
}

TEST(SetupHelpDialogTest, EveryControlShowsItsFocusAndEscapeFromAnyClosesIt) {
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    // A new sheet for each stop of its Tab chain, Escape pressed there.
    const auto present = [&](SetupHelpDialog& dialog, int tabs) -> QWidget* {
        dialog.show();
        dialog.activateWindow();
        if (!QTest::qWaitForWindowActive(&dialog)) return nullptr;
        if (!QApplication::focusWidget()) QTest::keyClick(&dialog, Qt::Key_Tab);
        KeyboardTesting::press(true, tabs);
        return QApplication::focusWidget();
    };
    size_t stops = 0;
    {
        SetupHelpDialog dialog(path, clipboard, opener);
        ASSERT_NE(present(dialog, 0), nullptr);
        stops = 1 + KeyboardTesting::chain(true).size();
        EXPECT_EQ(KeyboardTesting::describe(KeyboardTesting::unmarkedStops(dialog)), "") << "each stop shows the focus";
        dialog.tabButtons()[1]->setFocus(Qt::TabFocusReason);
        AppTestSupport::saveScreenshot(dialog, "setup-help-tab-focused");
        dialog.doneButton()->setFocus(Qt::TabFocusReason);
        AppTestSupport::saveScreenshot(dialog, "setup-help-done-focused");
    }
    ASSERT_GE(stops, 6u) << "four tabs, the copy button, the link and Done";
    for (size_t i = 0; i < stops; ++i) {
        SetupHelpDialog dialog(path, clipboard, opener);
        QWidget* focus = present(dialog, static_cast<int>(i));
        ASSERT_NE(focus, nullptr) << i;
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible()) << "Escape in " << focus->metaObject()->className() << " " << i;
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

}  // namespace

}  // namespace setup_help_dialog_test

/*
 * Drives the setup help dialog through its tabs, its copy button, its link and the keyboard, with
 * a fake clipboard and URL opener so that nothing leaves the test. The snippets expected in the
 * code block come from SetupHelp::setupText, so these tests check that the dialog shows the right
 * one, not its wording. The copied mark belongs to the current code block, and switching to
 * another tab replaces that block.
 */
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

// The space in the folder name makes the dialog work with a path that needs quoting in a shell.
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

    // The clipboard is compared with the snippet itself, so the copy must hold the full text with
    // nothing added.
    dialog.codeBlock()->copyButton()->click();
    EXPECT_EQ(clipboard.text(), SetupHelp::setupText(Tool::claudeCode, path).snippet);
    EXPECT_TRUE(dialog.codeBlock()->copied());

    // The same tab again keeps the block; another tab and back make new ones.
    dialog.tabButtons()[0]->click();
    EXPECT_TRUE(dialog.codeBlock()->copied());
    EXPECT_TRUE(dialog.tabButtons()[0]->isChecked());
    // The block is fetched from the dialog again after each switch. A pointer kept from before
    // would refer to the block that was replaced.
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

// The chosen tab is not remembered: a dialog left on VS Code is followed by a new one that starts
// on Claude Code.
TEST(SetupHelpDialogTest, ReturnIsDoneAndANewPresentationStartsOnClaudeCode) {
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    {
        SetupHelpDialog dialog(path, clipboard, opener);
        dialog.show();
        dialog.selectTool(Tool::vscode);
        EXPECT_TRUE(dialog.doneButton()->isDefault());
        // The key goes to the dialog, not to the button, so it is the default button that has to
        // turn Return into Done.
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.isVisible());
    }
    SetupHelpDialog again(path, clipboard, opener);
    EXPECT_EQ(again.tool(), Tool::claudeCode);
}

// Escape must reject the dialog whichever control has the focus, including those that handle keys
// themselves.
TEST(SetupHelpDialogTest, EveryControlShowsItsFocusAndEscapeFromAnyClosesIt) {
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    std::unique_ptr<SetupHelpDialog> dialog;
    // The first callback supplies a fresh dialog, and the second tells whether Escape closed it as
    // a rejection. Hidden alone is not enough, because Done hides the dialog too, with Accepted as
    // its result.
    const auto round = KeyboardTesting::escapeFromEveryStop(
        [&] {
            // The dialog lives outside the callback so that the second one can still ask for its
            // result after it has closed. Assigning a new dialog destroys the previous one.
            dialog = std::make_unique<SetupHelpDialog>(path, clipboard, opener);
            dialog->show();
            return dialog.get();
        },
        [&] { return !dialog->isVisible() && dialog->result() == QDialog::Rejected; });
    EXPECT_GE(round.stops, 6u) << "four tabs, the copy button, the link and Done";
    EXPECT_EQ(round.unmarked, "") << "each stop shows the focus";
    EXPECT_EQ(round.leftOpen, "") << "Escape closes the sheet from each stop";

    // The marks, to be looked at.
    SetupHelpDialog shown(path, clipboard, opener);
    shown.show();
    shown.activateWindow();
    // Focus marks are drawn for the active window, so the screenshots have to wait for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&shown));
    QTest::keyClick(&shown, Qt::Key_Tab);
    // The reason matters: Qt lets a widget treat focus that came from the Tab key differently from
    // a mouse click, and it is the keyboard look that is wanted here.
    shown.tabButtons()[1]->setFocus(Qt::TabFocusReason);
    AppTestSupport::saveScreenshot(shown, "setup-help-tab-focused");
    shown.doneButton()->setFocus(Qt::TabFocusReason);
    AppTestSupport::saveScreenshot(shown, "setup-help-done-focused");
}

}  // namespace

}  // namespace setup_help_dialog_test

#pragma once
// The "Connect your AI tools" sheet: a tab per AI tool, its instruction line and snippet in a
// CodeBlock, a link to the MCP standard's site and "Done". Every presentation starts on Claude
// Code, and every change of tab makes a new block, so its copy button starts unchecked.
#include <vector>

#include <QDialog>

#include "Support/SetupHelp.hpp"

class Clipboard;
class CodeBlock;
class QLabel;
class QPushButton;
class UrlOpener;

class SetupHelpDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 660;
    static constexpr int fixedHeight = 580;

    SetupHelpDialog(std::string toolPath, Clipboard& clipboard, UrlOpener& opener, QWidget* parent = nullptr);

    SetupHelp::Tool tool() const { return tool_; }
    void selectTool(SetupHelp::Tool tool);

    /// The tab buttons in the tools' order, the current block and instruction, the footer's parts.
    const std::vector<QPushButton*>& tabButtons() const { return tabs_; }
    CodeBlock* codeBlock() const { return block_; }
    QLabel* instructionLabel() const { return instruction_; }
    QPushButton* linkButton() const { return link_; }
    QPushButton* doneButton() const { return done_; }

private:
    void showTool();

    std::string toolPath_;
    Clipboard& clipboard_;
    SetupHelp::Tool tool_ = SetupHelp::Tool::claudeCode;
    std::vector<QPushButton*> tabs_;
    QLabel* instruction_ = nullptr;
    QWidget* body_ = nullptr;
    CodeBlock* block_ = nullptr;
    QPushButton* link_ = nullptr;
    QPushButton* done_ = nullptr;
};

/*
 * Lays out a fixed-size dialog of header, tab row, scrolling body and footer, and fills the body
 * with one tool's instruction and snippet. The constructor builds everything but the code block,
 * then calls showTool for the first one. After that a tab's click goes to selectTool, which calls
 * showTool only when the tool changes. tabs_ and SetupHelp::allTools are matched by index, so they
 * must keep the same order and length. The clipboard and the opener are used by reference and must
 * outlive the dialog.
 */
#include "Shell/SetupHelpDialog.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Support/PaletteFollow.hpp"
#include "Support/UrlOpener.hpp"
#include "Widgets/CodeBlock.hpp"
#include "Widgets/FocusRing.hpp"

namespace {

// A tab: its label with 8 px below, and a 2-px bar over its bottom edge in the accent colour
// while selected.
class ToolTab : public QPushButton {
public:
    explicit ToolTab(const QString& text) : QPushButton(text) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
        // A click does not take the focus; only the Tab key brings it here.
        setFocusPolicy(Qt::TabFocus);
    }
    // Measures in the selected weight even when the tab is not selected, so selecting one does not
    // shift its neighbours. A label 100 px wide and 17 px high gives 102 by 27: the text, the 8 px
    // gap and the 2 px bar.
    QSize sizeHint() const override {
        QFont bold = font();
        bold.setWeight(QFont::DemiBold);
        const QFontMetrics metrics(bold);
        return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 8 + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QFont face = font();
        face.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        // The keyboard's focus: the label underlined in the highlight (a ring would cross the
        // label, which fills the tab's width).
        const bool focused = FocusRing::shows(*this);
        face.setUnderline(focused);
        painter.setFont(face);
        // Focus comes before selection: a focused tab is in the highlight colour whether it is
        // checked or not.
        painter.setPen(palette().color(focused       ? QPalette::Highlight
                                       : isChecked() ? QPalette::WindowText
                                                     : QPalette::PlaceholderText));
        // In a tab 27 px high this rectangle is 19 px: the 17 px line and 2 px of the gap below
        // it.
        painter.drawText(QRect(0, 0, width(), height() - 8 - 2 + 2), Qt::AlignLeft | Qt::AlignTop, text());
        if (isChecked()) painter.fillRect(QRect(0, height() - 2, width(), 2), palette().color(QPalette::Highlight));
    }
};

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the text colour, so `color` sets it; the partly transparent
    // grey blends with light and dark backgrounds alike.
    line->setStyleSheet("color: rgba(128, 128, 128, 90);");
    return line;
}

QLabel* secondaryText(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Keeps Qt from guessing at rich text, so angle brackets in a text appear as typed.
    label->setTextFormat(Qt::PlainText);
    PaletteFollow::colour(label, PaletteFollow::role(QPalette::PlaceholderText));
    return label;
}

}  // namespace

SetupHelpDialog::SetupHelpDialog(std::string toolPath, Clipboard& clipboard, UrlOpener& opener, QWidget* parent)
    : QDialog(parent), toolPath_(std::move(toolPath)), clipboard_(clipboard) {
    setWindowTitle("Connect your AI tools");
    setFixedSize(fixedWidth, fixedHeight);
    auto* layout = new QVBoxLayout(this);
    // Each section sets its own margins, which lets the line above the footer run the full width
    // while the one under the tabs stays inside 24 px.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    header->setSpacing(10);
    auto* title = new QLabel(SetupHelp::title);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.45);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addWidget(secondaryText(SetupHelp::paragraph));
    layout->addLayout(header);

    auto* tabBar = new QWidget;
    auto* tabRow = new QHBoxLayout(tabBar);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(22);
    for (const auto tool : SetupHelp::allTools) {
        auto* tab = new ToolTab(QString::fromUtf8(SetupHelp::label(tool).data(), SetupHelp::label(tool).size()));
        // The tool is captured by value because the loop variable is gone by the time of a click.
        connect(tab, &QPushButton::clicked, this, [this, tool] { selectTool(tool); });
        tabRow->addWidget(tab, 0, Qt::AlignBottom);
        tabs_.push_back(tab);
    }
    tabRow->addStretch(1);
    auto* tabArea = new QVBoxLayout;
    tabArea->setContentsMargins(24, 0, 24, 0);
    tabArea->setSpacing(0);
    tabArea->addWidget(tabBar);
    tabArea->addWidget(divider());
    layout->addLayout(tabArea);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to what it holds
    body_ = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(24, 24, 24, 24);
    bodyLayout->setSpacing(10);
    instruction_ = secondaryText({});
    bodyLayout->addWidget(instruction_);
    // Takes up the spare height, so the instruction and the block stay at the top.
    bodyLayout->addStretch(1);
    scroll->setWidget(body_);
    layout->addWidget(scroll, 1);
    layout->addWidget(divider());

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    link_ = new QPushButton(SetupHelp::linkText);
    link_->setFlat(true);
    link_->setCursor(Qt::PointingHandCursor);
    link_->setStyleSheet("QPushButton { color: palette(link); border: none; text-align: left; }");
    // Capturing the reference parameter by reference binds to the caller's opener itself, so the
    // lambda stays valid after the constructor returns.
    connect(link_, &QPushButton::clicked, this, [&opener] { opener.open(QUrl(SetupHelp::mcpSite)); });
    footer->addWidget(link_);
    footer->addStretch(1);
    done_ = new QPushButton("Done");
    // Enter presses Done unless another auto-default button, such as a tab, has the focus.
    done_->setDefault(true);
    done_->setAutoDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    footer->addWidget(done_);
    layout->addLayout(footer);

    // Comes last because it needs the tabs, the instruction label and the body's layout.
    showTool();
}

void SetupHelpDialog::selectTool(SetupHelp::Tool tool) {
    if (tool == tool_ && block_) {
        // The same tab again keeps its block (and a click must not uncheck it).
        for (size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setChecked(SetupHelp::allTools[i] == tool_);
        return;
    }
    tool_ = tool;
    showTool();
}

void SetupHelpDialog::showTool() {
    // A click checks the new tab but leaves the old one checked, as the tabs are not exclusive;
    // this clears it. setChecked does not send `clicked`, so selectTool is not entered again.
    for (size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setChecked(SetupHelp::allTools[i] == tool_);
    const auto text = SetupHelp::setupText(tool_, toolPath_);
    instruction_->setText(QString::fromStdString(text.instruction));
    // A new block for every tool: its copied state starts over.
    delete block_;
    block_ = new CodeBlock(QString::fromStdString(text.snippet), clipboard_);
    // Index 1 lies between the instruction and the stretch. Deleting the old block also took it
    // out of the layout, so the position is the same every time; inserting the new one makes it a
    // child of body_.
    static_cast<QVBoxLayout*>(body_->layout())->insertWidget(1, block_);
    // A child added to a visible parent starts hidden; during construction this only marks the
    // block to appear with the dialog.
    block_->show();
}

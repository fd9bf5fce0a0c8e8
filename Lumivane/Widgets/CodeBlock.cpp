/*
 * Shows a piece of code on a rounded panel with a copy button in the top right corner. The
 * constructor picks one of two text widgets, a wrapping QTextEdit or a QLabel inside a scroll
 * area, and wrapped_ being null or not tells the other methods which one is in use. For wrapped
 * text, sizeHint and heightForWidth measure a copy of the document, and resizeEvent must place the
 * editor with the same margins or the measured height would not fit. The copy button's look is
 * rebuilt by showButtonState after a first copy and when the palette changes.
 */
#include "Widgets/CodeBlock.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include "Support/Clipboard.hpp"
#include "Support/PaletteFollow.hpp"
#include "Support/SymbolIcons.hpp"
#include "Widgets/FocusRing.hpp"

namespace {

constexpr int inset = 12;
constexpr int buttonRoom = 30;
constexpr int buttonInset = 6;

}  // namespace

CodeBlock::CodeBlock(QString text, Clipboard& clipboard, QWidget* parent, Overflow overflow)
    : QWidget(parent), text_(std::move(text)), clipboard_(clipboard) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.95);
    if (overflow == Overflow::wrap) {
        wrapped_ = new QTextEdit(this);
        wrapped_->setFont(mono);
        wrapped_->setReadOnly(true);
        wrapped_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Focus that leaves a disabled button would land here and show a caret in the command.
        wrapped_->setFocusPolicy(Qt::ClickFocus);
        wrapped_->setFrameShape(QFrame::NoFrame);
        wrapped_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        wrapped_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        wrapped_->setLineWrapMode(QTextEdit::WidgetWidth);
        // A path has no spaces to break at: it breaks anywhere rather than run under the button.
        wrapped_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // The padding comes from the inset that resizeEvent and heightForWidth both apply; a
        // document margin would be added on top of it.
        wrapped_->document()->setDocumentMargin(0);
        wrapped_->setPlainText(text_);
        // scroller_ stands for the text widget of either mode, so that the style sheet code below
        // need not tell them apart.
        scroller_ = wrapped_;
    } else {
        label_ = new QLabel;
        // Left to detect the format, a QLabel could render code that looks like markup as rich
        // text.
        label_->setTextFormat(Qt::PlainText);
        label_->setText(text_);
        label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        label_->setFont(mono);
        // The right margin is 12 + 30 = 42 px, which leaves blank room for the button beside the
        // end of the longest line.
        label_->setContentsMargins(inset, inset, inset + buttonRoom, inset);
        label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

        auto* scroller = new QScrollArea(this);
        scroller->setWidget(label_);
        // Lets the label grow to fill a larger block; in a smaller one it keeps its own size and
        // the text scrolls, although no bars are shown.
        scroller->setWidgetResizable(true);
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The code itself takes the focus (to select it), not the frame around it.
        scroller->setFocusPolicy(Qt::NoFocus);
        scroller_ = scroller;
    }

    copyButton_ = new QToolButton(this);
    copyButton_->setAutoRaise(true);
    copyButton_->setToolTip("Copy");
    copyButton_->setObjectName("code-block-copy");
    copyButton_->setIconSize({14, 14});
    connect(copyButton_, &QToolButton::clicked, this, &CodeBlock::copy);
    PaletteFollow::follow(this, QStringLiteral("look"), [this](const QPalette&) {
        // A style sheet fixes the palette of what it styles when it is set: set anew, the code
        // takes the text colour of the palette in force.
        scroller_->setStyleSheet(QString());
        const char* transparent = wrapped_
                                      ? "QTextEdit { background: transparent; }"
                                      : "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }";
        scroller_->setStyleSheet(transparent);
        // The icon's tint and the button's background are computed from the palette, so they have
        // to be made again as well.
        showButtonState();
    });
    // A wrapping block's height follows its width: its size hint, at the unbroken width, is not
    // the most it may take.
    QSizePolicy policy(QSizePolicy::Expanding, wrapped_ ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrapped_ != nullptr);
    setSizePolicy(policy);
}

void CodeBlock::copy() {
    clipboard_.setText(text_.toStdString());
    // A click while the block is already marked as copied still writes the clipboard, but neither
    // redraws the button nor signals again.
    if (copied_) return;
    copied_ = true;
    showButtonState();
    Q_EMIT copiedChanged(true);
}

void CodeBlock::showButtonState() {
    const char* symbol = copied_ ? "checkmark" : "doc.on.doc";
    const QColor tint = copied_ ? QColor(0x2e, 0xa0, 0x43) : palette().color(QPalette::PlaceholderText);
    copyButton_->setIcon(QIcon(SymbolIcons::tinted(symbol, copyButton_->iconSize().width(), tint)));
    copyButton_->setProperty("symbol", symbol);
    const QColor window = palette().color(QPalette::Window);
    // The ring's 2 px come out of the padding: the button keeps its size.
    copyButton_->setStyleSheet(FocusRing::sheet("QToolButton", palette(), 5,
                                                QString("background: rgba(%1, %2, %3, 70%); padding: 4px;")
                                                    .arg(window.red())
                                                    .arg(window.green())
                                                    .arg(window.blue())));
}

// The width kept free for the button, with 6 px on both sides of it. Measuring and placing the
// wrapped text both use it, so the two agree on where lines break.
int CodeBlock::buttonColumn() const { return copyButton_->sizeHint().width() + 2 * buttonInset; }

// Lays the text out on a copy, so that measuring a trial width leaves the visible document alone.
// A width of -1 means no limit: lines then break only where the text does. The caller owns the
// copy.
std::unique_ptr<QTextDocument> CodeBlock::laidOut(int textWidth) const {
    std::unique_ptr<QTextDocument> copy(wrapped_->document()->clone());
    copy->setDefaultFont(wrapped_->font());
    copy->setTextWidth(textWidth);
    return copy;
}

QSize CodeBlock::sizeHint() const {
    if (wrapped_) {
        // Rounded up, since a width even a fraction too small would wrap the longest line. With a
        // 26 px wide button, 300 px of text gives 300 + 12 + 38 = 350; 900 px of text gives 950,
        // is capped at 600 and wraps, so the height is taken at the capped width.
        const int ideal = static_cast<int>(std::ceil(laidOut(-1)->idealWidth())) + inset + buttonColumn();
        const int width = std::min(ideal, 600);
        return {width, heightForWidth(width)};
    }
    // The label's hint already includes its margins. Lines do not wrap here, so capping the width
    // leaves the height as it is and the rest is reached by scrolling.
    const QSize text = label_->sizeHint();
    return {std::min(text.width(), 600), text.height()};
}

bool CodeBlock::hasHeightForWidth() const { return wrapped_ != nullptr; }

int CodeBlock::heightForWidth(int width) const {
    if (!wrapped_) return QWidget::heightForWidth(width);
    // The text's lines at the width beside the button, and never shorter than the button.
    const auto lines = laidOut(std::max(1, width - inset - buttonColumn()));
    const int text = static_cast<int>(std::ceil(lines->size().height())) + 2 * inset;
    return std::max(text, copyButton_->sizeHint().height() + 2 * buttonInset);
}

void CodeBlock::resizeEvent(QResizeEvent*) {
    const QSize button = copyButton_->sizeHint();
    copyButton_->setGeometry(width() - buttonInset - button.width(), buttonInset, button.width(), button.height());
    // The scroll area fills the whole block, button corner included, so the button has to be on
    // top to be seen and clicked.
    copyButton_->raise();
    if (wrapped_)
        wrapped_->setGeometry(inset, inset, std::max(1, width() - inset - buttonColumn()),
                              std::max(1, height() - 2 * inset));
    else scroller_->setGeometry(rect());
}

void CodeBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.04f);
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.10f);
    // A 1 px pen is centred on its path; moving the edges in by half a pixel keeps the outline
    // inside the widget and on whole pixels.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, 8, 8);
}

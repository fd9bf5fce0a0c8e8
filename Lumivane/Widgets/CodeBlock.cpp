#include "Widgets/CodeBlock.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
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

CodeBlock::CodeBlock(QString text, Clipboard& clipboard, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), clipboard_(clipboard) {
    label_ = new QLabel;
    label_->setTextFormat(Qt::PlainText);
    label_->setText(text_);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 0.95);
    label_->setFont(mono);
    label_->setContentsMargins(inset, inset, inset + buttonRoom, inset);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* scroller = new QScrollArea(this);
    scroller->setWidget(label_);
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The code itself takes the focus (to select it), not the frame around it.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller_ = scroller;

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
        scroller_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
        showButtonState();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CodeBlock::copy() {
    clipboard_.setText(text_.toStdString());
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

QSize CodeBlock::sizeHint() const {
    const QSize text = label_->sizeHint();
    return {std::min(text.width(), 600), text.height()};
}

void CodeBlock::resizeEvent(QResizeEvent*) {
    scroller_->setGeometry(rect());
    const QSize button = copyButton_->sizeHint();
    copyButton_->setGeometry(width() - buttonInset - button.width(), buttonInset, button.width(), button.height());
    copyButton_->raise();
}

void CodeBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.04f);
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.10f);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, 8, 8);
}

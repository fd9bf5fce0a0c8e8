#pragma once
// A snippet shown verbatim in a monospaced, selectable block, with a copy button in its top
// trailing corner. A snippet of several lines scrolls sideways under the button; a command the
// user must read whole wraps, anywhere if it must, in a column beside the button. After the
// first copy the button shows a green check for the rest of the block's life; a new snippet
// means a new block.
#include <memory>

#include <QWidget>

class Clipboard;
class QLabel;
class QTextDocument;
class QTextEdit;
class QToolButton;

class CodeBlock : public QWidget {
    Q_OBJECT
public:
    /// What a line wider than the block does.
    enum class Overflow { scroll, wrap };

    CodeBlock(QString text, Clipboard& clipboard, QWidget* parent = nullptr, Overflow overflow = Overflow::scroll);

    const QString& text() const { return text_; }
    bool copied() const { return copied_; }
    QToolButton* copyButton() const { return copyButton_; }
    /// The text's view: a label that scrolls, or, for a block that wraps, a read-only text edit.
    QLabel* textLabel() const { return label_; }
    QTextEdit* wrappedText() const { return wrapped_; }

    /// Puts the text on the clipboard as plain text and shows the check.
    void copy();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void copiedChanged(bool copied);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showButtonState();
    /// The width the copy button's column takes at the trailing edge.
    int buttonColumn() const;
    /// A copy of the wrapping text laid out `textWidth` wide (-1: on unbroken lines).
    std::unique_ptr<QTextDocument> laidOut(int textWidth) const;

    QString text_;
    Clipboard& clipboard_;
    bool copied_ = false;
    QLabel* label_ = nullptr;
    QWidget* scroller_ = nullptr;
    QTextEdit* wrapped_ = nullptr;
    QToolButton* copyButton_ = nullptr;
};

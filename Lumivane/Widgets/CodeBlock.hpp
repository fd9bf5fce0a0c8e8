#pragma once
// A snippet shown verbatim in a monospaced, selectable, sideways-scrolling block, with a copy
// button in its top trailing corner. After the first copy the button shows a green check for
// the rest of the block's life; a new snippet means a new block.
#include <QWidget>

class Clipboard;
class QLabel;
class QToolButton;

class CodeBlock : public QWidget {
    Q_OBJECT
public:
    CodeBlock(QString text, Clipboard& clipboard, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    bool copied() const { return copied_; }
    QToolButton* copyButton() const { return copyButton_; }
    QLabel* textLabel() const { return label_; }

    /// Puts the text on the clipboard as plain text and shows the check.
    void copy();

    QSize sizeHint() const override;

Q_SIGNALS:
    void copiedChanged(bool copied);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showButtonState();

    QString text_;
    Clipboard& clipboard_;
    bool copied_ = false;
    QLabel* label_ = nullptr;
    QWidget* scroller_ = nullptr;
    QToolButton* copyButton_ = nullptr;
};

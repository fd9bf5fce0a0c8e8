#pragma once
// A file name in the inspector that opens the file when clicked, with an outward arrow.
#include <QWidget>

class QLabel;

class OpenValue : public QWidget {
    Q_OBJECT
public:
    OpenValue(const QString& text, const QString& help, QWidget* parent = nullptr);
    QString text() const;

Q_SIGNALS:
    void activated();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setHovering(bool hovering);
    QLabel* label_;
    QLabel* arrow_;
};

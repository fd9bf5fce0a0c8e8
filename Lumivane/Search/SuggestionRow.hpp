#pragma once
// One row of the suggestion list: the icon, the value (or the field name and a colon) and the
// kind on the right; highlighted in the accent colour when selected. A click picks it.
#include <QWidget>

#include "Search/Suggestion.hpp"

class SuggestionRow : public QWidget {
    Q_OBJECT
public:
    explicit SuggestionRow(Suggestion suggestion, QWidget* parent = nullptr);

    const Suggestion& suggestion() const { return suggestion_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    /// The title: the value, or the field name and ":".
    QString title() const;
    /// The kind text: the value's field name, or "field".
    QString kindText() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void picked();
    void hovered();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    QFont titleFont() const;
    QFont captionFont() const;

    Suggestion suggestion_;
    bool selected_ = false;
};

#pragma once
// One field filter drawn as a chip: "field:" and the value, a remove button, and (when
// editable) a click on the text that asks to edit it. The app filter's chip is prominent.
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

class SearchChip : public QWidget {
    Q_OBJECT
public:
    SearchChip(const QString& field, const QString& value, bool prominent, bool editable, QWidget* parent = nullptr);

    const QString& field() const { return field_; }
    const QString& value() const { return value_; }
    bool prominent() const { return prominent_; }
    QToolButton* removeButton() const { return remove_; }
    QLabel* textLabel() const { return text_; }

Q_SIGNALS:
    void editRequested();
    void removeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString field_;
    QString value_;
    bool prominent_;
    bool editable_;
    QLabel* text_;
    QToolButton* remove_;
};

#pragma once
// A row's level as a dot of its colour and its name on a capsule.
#include <QWidget>

#include "rows/LogRow.hpp"

class LevelBadge : public QWidget {
    Q_OBJECT
public:
    explicit LevelBadge(LumivaneLogLevel level, QWidget* parent = nullptr);
    static QColor colour(LumivaneLogLevel level);
    QSize sizeHint() const override;
    LumivaneLogLevel level() const { return level_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont captionFont() const;
    LumivaneLogLevel level_;
};

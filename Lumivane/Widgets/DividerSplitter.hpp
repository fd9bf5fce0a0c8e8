#pragma once
// A splitter whose divider shows and can be taken hold of: a band a few pixels across that takes
// the drag, with a one-pixel line through its middle in the palette's divider colour (Mid),
// drawn with the look in force.
#include <QSplitter>

class DividerSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit DividerSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

    /// The band's size across the divider: room to grab it around the line.
    static constexpr int bandWidth = 6;

protected:
    QSplitterHandle* createHandle() override;
};

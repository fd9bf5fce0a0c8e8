#pragma once
// A layout that places its items left to right and wraps them into further rows when the width
// runs out, like words in a paragraph; the last item can stretch to the end of its row (the
// search bar's text field, so there is always room to type). `arrange` is the whole placement,
// without widgets.
#include <limits>
#include <span>
#include <vector>

#include <QLayout>
#include <QSizeF>

class FlowLayout : public QLayout {
    Q_OBJECT
public:
    struct Item {
        int index = 0;
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        bool operator==(const Item&) const = default;
    };

    static constexpr double unlimited = std::numeric_limits<double>::infinity();

    /// One item per ideal size, in order, for rows at most `maxWidth` wide (unlimited: one row,
    /// nothing stretched).
    static std::vector<Item> arrange(std::span<const QSizeF> idealSizes, double maxWidth, double spacing,
                                     double lineSpacing, double minLastWidth, bool stretchLast);

    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    void setSpacings(double spacing, double lineSpacing) {
        spacing_ = spacing;
        lineSpacing_ = lineSpacing;
        invalidate();
    }
    void setMinLastWidth(double width) {
        minLastWidth_ = width;
        invalidate();
    }
    void setStretchLast(bool on);
    bool stretchLast() const { return stretchLast_; }
    /// Puts the layout's item of `widget` at `index` (a widget already in the layout moves).
    void insertWidget(int index, QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> idealSizes(std::vector<int>* visible) const;

    std::vector<QLayoutItem*> items_;
    double spacing_ = 6;
    double lineSpacing_ = 6;
    double minLastWidth_ = 0;
    bool stretchLast_ = false;
};

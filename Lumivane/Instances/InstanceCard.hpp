#pragma once
// The card the instances list draws its rows and its empty and permission notes on: a tinted
// symbol beside a column of content, on a faint rounded fill with a faint border. Also the few
// text styles the list and its sheets share.
#include <string>
#include <string_view>

#include <QColor>
#include <QWidget>

#include "Support/PaletteFollow.hpp"

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QVBoxLayout;

class InstanceCard : public QWidget {
    Q_OBJECT
public:
    /// The symbol's tint is a shade of the card's palette, worked out again when it changes.
    InstanceCard(std::string_view symbol, PaletteFollow::Shade tint, QWidget* parent = nullptr);

    /// The column beside the symbol (4 px between its children).
    QVBoxLayout& content() const { return *content_; }
    void setSymbol(std::string_view symbol, PaletteFollow::Shade tint);
    const std::string& symbol() const { return symbol_; }
    /// The symbol's colour in the card's palette now.
    QColor tint() const { return tint_ ? tint_(palette()) : QColor(); }

    /// The warning orange of rows in trouble and of problems.
    static QColor orange();
    /// Secondary text: the window text at 55 %.
    static PaletteFollow::Shade secondary();
    /// Wrapped plain text, `scale` times the base size, optionally semibold, in `colour` (none:
    /// the window text).
    static QLabel* label(const QString& text, double scale, bool semibold, QColor colour, QWidget* parent);
    /// The same in `shade` of the palette the label inherits, worked out again when it changes.
    static QLabel* label(const QString& text, double scale, bool semibold, PaletteFollow::Shade shade, QWidget* parent);
    static QLabel* label(const QString& text, double scale, bool semibold, QWidget* parent);
    /// A small indicator of work on its way, without an amount.
    static QProgressBar* spinner(QWidget* parent);
    /// A sheet's header: the symbol large in the accent colour beside a bold title over a
    /// secondary subtitle.
    static QHBoxLayout* sheetHeader(std::string_view symbol, const QString& title, const QString& subtitle,
                                    QWidget* sheet);

    // Relative sizes of the platform's text styles.
    static constexpr double caption = 0.85;
    static constexpr double callout = 0.95;
    static constexpr double subheadline = 0.92;
    static constexpr double title3 = 1.25;
    static constexpr double title2 = 1.45;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    PaletteFollow::Shade tint_;
    QLabel* icon_ = nullptr;
    QVBoxLayout* content_ = nullptr;
};

#pragma once
// The strip at the top of a window that follows an instance. It draws one InstanceHeaderText
// and nothing else: no state of its own and no actions. The window hands it a new text whenever
// the attached instance changes.
//
// Automated checks find its parts by objectName: "instance-header-title",
// "instance-header-counts", "instance-header-state", and each notice by its text.
#include <string_view>

#include <QColor>
#include <QWidget>

#include "Instances/InstanceHeaderText.hpp"
#include "Support/ClampedLabel.hpp"

class QLabel;
class QVBoxLayout;

class InstanceHeader : public QWidget {
    Q_OBJECT
public:
    explicit InstanceHeader(QWidget* parent = nullptr);

    void setText(const InstanceHeaderText& text);
    const InstanceHeaderText& text() const { return text_; }

    /// The symbol of a tone ("antenna.radiowaves.left.and.right"...).
    static std::string_view symbol(InstanceHeaderText::Tone tone);
    /// The colour of a tone: green, the accent, secondary or orange.
    static QColor colour(InstanceHeaderText::Tone tone, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void present(const InstanceHeaderText& text, bool notices);
    void showNotices(const std::vector<std::string>& notices);

    InstanceHeaderText text_;
    QLabel* toneIcon_ = nullptr;
    QLabel* title_ = nullptr;
    ClampedLabel* place_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* state_ = nullptr;
    ClampedLabel* detail_ = nullptr;
    QVBoxLayout* notices_ = nullptr;
};

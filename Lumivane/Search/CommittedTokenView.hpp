#pragma once
// One committed token in the chip row: a chip for a field filter, else the token as text (an
// operator or parenthesis in the secondary shade, a search term in the primary one). A click
// asks to edit it; only chips have a remove button.
#include <QString>
#include <QWidget>

#include "Search/SearchTokenKind.hpp"

class SearchChip;
class QLabel;

class CommittedTokenView : public QWidget {
    Q_OBJECT
public:
    /// Classified against the fields of the window's source (a logcat window's tag:x is a chip
    /// as level:x is).
    CommittedTokenView(const std::string& token, const SourceDescriptor& descriptor, QWidget* parent = nullptr);

    const SearchTokenKind& kind() const { return kind_; }
    SearchChip* chip() const { return chip_; }
    QLabel* label() const { return label_; }

Q_SIGNALS:
    void editRequested();
    void removeRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    SearchTokenKind kind_;
    SearchChip* chip_ = nullptr;
    QLabel* label_ = nullptr;
};

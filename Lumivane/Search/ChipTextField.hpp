#pragma once
// The search bar's one-line text field. Command keys go to the owner first (`onCommand`); an
// unhandled key keeps the field's own behaviour. Tab and Backtab are asked before Qt's focus
// chaining sees them. Focus and selection requests are carried out by a zero-time single shot,
// after the change that asked for them.
#include <functional>
#include <optional>

#include <QLineEdit>

#include "Search/ChipKeyCommand.hpp"

class ChipTextField : public QLineEdit {
    Q_OBJECT
public:
    /// A selection in UTF-16 units.
    struct Range {
        int location = 0;
        int length = 0;
    };

    explicit ChipTextField(QWidget* parent = nullptr);

    /// Asked for each command key; true means handled.
    std::function<bool(ChipKeyCommand)> onCommand;
    /// Told true when the field gains focus, false when it loses it.
    std::function<void(bool)> onFocusChange;
    /// Told when a focus request has been carried out.
    std::function<void()> onFocusDone;
    /// Told when a selection request has been carried out.
    std::function<void()> onSelectionDone;

    /// Takes keyboard focus (then applies a pending selection) once the event loop turns; stays
    /// pending while the field is not on screen.
    void requestFocus();
    /// Selects `range` (cut to the text) once the event loop turns.
    void requestSelection(Range range);
    bool focusPending() const { return focusPending_; }

    /// The range clamped to a text of `length` units.
    static Range clamp(Range range, int length);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool offer(QKeyEvent* event);
    void focusField();
    void applySelection();

    bool focusPending_ = false;
    std::optional<Range> selectionPending_;
};

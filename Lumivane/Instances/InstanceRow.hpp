#pragma once
// One instance in the instances list: a card whose symbol tells the row's tone, the row's words,
// the problem of the last failed action, and the bar of the actions its link allows. It keeps
// nothing but what it was last given and calls back with the action a button or a double click
// asks for; the list wires the actions to the directory.
#include <functional>
#include <vector>

#include "Instances/InstanceCard.hpp"
#include "Instances/InstanceDirectory.hpp"
#include "Instances/InstanceRowActions.hpp"
#include "Instances/InstanceRowLook.hpp"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QProgressBar;

class InstanceRow : public InstanceCard {
    Q_OBJECT
public:
    using Run = std::function<void(InstanceRowActions::Action)>;

    InstanceRow(const InstanceDirectory::Entry& entry, bool canOpen, const InstanceRowText& texts, Run run,
                QWidget* parent = nullptr);

    /// Shows the entry's current state and words.
    void update(const InstanceDirectory::Entry& entry, const InstanceRowText& texts);
    const InstanceDirectory::Entry& entry() const { return entry_; }

    QLabel& titleLabel() const { return *title_; }
    QLabel& folderLabel() const { return *folder_; }
    QLabel& stateLabel() const { return *state_; }
    QLabel& factsLabel() const { return *facts_; }
    QLabel& problemLabel() const { return *problem_; }
    /// The bar's buttons, in order.
    const std::vector<QAbstractButton*>& buttons() const { return buttons_; }
    /// The button labelled `text`; none when the bar has no such button.
    QAbstractButton* button(const QString& text) const;
    bool progressShown() const;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void showBar(const InstanceRowActions::Bar& bar);

    InstanceDirectory::Entry entry_;
    bool canOpen_;
    Run run_;
    InstanceRowActions::Bar bar_;
    QLabel* title_ = nullptr;
    QLabel* folder_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* facts_ = nullptr;
    QLabel* problem_ = nullptr;
    QWidget* barHolder_ = nullptr;
    QHBoxLayout* barLayout_ = nullptr;
    QProgressBar* progress_ = nullptr;
    std::vector<QAbstractButton*> buttons_;
};

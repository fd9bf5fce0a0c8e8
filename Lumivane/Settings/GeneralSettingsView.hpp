#pragma once
// The "General" tab: the storage limit picker, its caption and "Apply", and the confirmation
// before a limit smaller than a store this app holds.
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QComboBox;
class QPushButton;
class StorageLimitModel;

class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettingsView(StorageLimitModel& model, QWidget* parent = nullptr);

    QComboBox* picker() const { return picker_; }
    QPushButton* applyButton() const { return apply_; }
    /// The confirmation while it shows.
    QMessageBox* confirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    StorageLimitModel& model_;
    QComboBox* picker_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPointer<QMessageBox> confirmation_;
};

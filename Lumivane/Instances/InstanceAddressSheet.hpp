#pragma once
// The sheet that adds an instance by host and port, for one the search cannot find (another
// network, a forwarded port). A thin widget over InstanceAddressSheetModel, which it owns; an
// address that does not read simply keeps Add disabled.
#include <QDialog>

#include "Instances/InstanceAddressSheetModel.hpp"

class QLineEdit;
class QPushButton;

class InstanceAddressSheet : public QDialog {
    Q_OBJECT
public:
    /// A window-modal sheet over `parent`; show it with open().
    explicit InstanceAddressSheet(InstanceAddressSheetModel::Add add, QWidget* parent = nullptr);

    InstanceAddressSheetModel& model() const { return *model_; }
    QLineEdit& hostField() const { return *host_; }
    QLineEdit& portField() const { return *port_; }
    QPushButton& addButton() const { return *add_; }
    QPushButton& cancelButton() const { return *cancel_; }

    void reject() override;

private:
    InstanceAddressSheetModel* model_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* add_ = nullptr;
};

#pragma once
// The instances list of the home screen: a header with "Add by Address…", one row per shown
// instance, the looking line or the empty card, the permission card, the own-key warning and the
// network switch; it raises the quit alert and the key and address sheets its model asks for. A
// thin widget over InstanceListModel, which it owns; on screen it counts as one of the
// directory's watchers.
#include <unordered_map>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "Instances/InstanceListModel.hpp"

class Clipboard;
class InstanceAddressSheet;
class InstanceCard;
class InstanceKeySheet;
class InstanceQuitAlert;
class InstanceRow;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

class InstanceList : public QWidget {
    Q_OBJECT
public:
    InstanceList(InstanceListModel::Setup setup, Clipboard& clipboard, QWidget* parent = nullptr);

    InstanceListModel& model() const { return *model_; }
    QPushButton& addButton() const { return *add_; }
    QCheckBox& networkSwitch() const { return *network_; }
    /// The rows in the order shown.
    std::vector<InstanceRow*> rows() const;
    /// What is drawn besides the rows; none while hidden.
    QWidget* lookingLine() const { return looking_; }
    InstanceCard* emptyCard() const { return empty_; }
    InstanceCard* permissionCard() const { return permission_; }
    QLabel* ownKeyWarning() const { return ownKeyText_; }
    /// The line that says avahi-daemon is not running.
    QLabel* searchNotice() const { return searchNotice_; }
    static bool partShown(const QWidget* part) { return part && part->isVisibleTo(part->window()); }
    // The open alert and sheets, if any.
    InstanceQuitAlert* quitAlert() const { return quitAlert_; }
    InstanceKeySheet* keySheet() const { return keySheet_; }
    InstanceAddressSheet* addressSheet() const { return addressSheet_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showContent();
    void showRows();
    void showEmptyCard(const std::optional<InstanceListModel::EmptyCard>& card);
    void showQuitAlert();
    void showKeySheet();
    void showAddressSheet();

    InstanceListModel* model_ = nullptr;
    Clipboard& clipboard_;
    QPushButton* add_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::unordered_map<InstanceOrigin, InstanceRow*> rowWidgets_;
    std::vector<InstanceRow*> rowOrder_;
    QWidget* looking_ = nullptr;
    QVBoxLayout* emptyHolder_ = nullptr;
    InstanceCard* empty_ = nullptr;
    std::optional<InstanceListModel::EmptyCard> emptyShown_;
    InstanceCard* permission_ = nullptr;
    QWidget* ownKey_ = nullptr;
    QLabel* ownKeyText_ = nullptr;
    QLabel* searchNotice_ = nullptr;
    QCheckBox* network_ = nullptr;
    QPointer<InstanceQuitAlert> quitAlert_;
    QPointer<InstanceKeySheet> keySheet_;
    QPointer<InstanceAddressSheet> addressSheet_;
};

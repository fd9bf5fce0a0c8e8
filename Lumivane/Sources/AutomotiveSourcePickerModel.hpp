#pragma once
// What the head-unit source picker shows and does, without widgets: the saved DLT servers (a
// list the window keeps in line with its DLTConnectionStore), the shared Android device store,
// the window's active server and serial, the status dot's colour, and the popup's flag and
// measured height. Picks go back to the window through its callbacks; nothing connects here.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QObject>
#include <QString>

#include "Sources/DLTConnectionStore.hpp"
#include "transports/ADBTransport.hpp"

class AndroidDeviceStore;

class AutomotiveSourcePickerModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* title = "Automotive Head Unit";
    static constexpr const char* helpText = "Automotive head unit — connect to a DLT server or an Android/AAOS device";
    static constexpr const char* noServersText = "No saved servers yet.";
    static constexpr const char* lookingText = "Looking for devices…";
    static constexpr const char* noDevicesText = "No devices found.";
    /// The popup's height until its content has been measured once.
    static constexpr int initialContentHeight = 200;

    AutomotiveSourcePickerModel(AndroidDeviceStore& androidStore, int popoverWidth = 320, int maxPopoverHeight = 440,
                                QObject* parent = nullptr);

    AndroidDeviceStore& androidStore() const { return androidStore_; }
    int popoverWidth() const { return popoverWidth_; }
    int maxPopoverHeight() const { return maxPopoverHeight_; }

    /// The saved DLT servers, newest first.
    const std::vector<DLTConnection>& dltConnections() const { return dltConnections_; }
    void setDltConnections(std::vector<DLTConnection> connections);
    /// Keeps the list equal to `store`'s from now on.
    void follow(DLTConnectionStore& store);

    const std::optional<DLTConnection>& activeDLT() const { return activeDLT_; }
    void setActiveDLT(std::optional<DLTConnection> active);
    const std::optional<std::string>& activeAndroidSerial() const { return activeAndroidSerial_; }
    void setActiveAndroidSerial(std::optional<std::string> serial);
    /// The dot's colour; none hides the dot.
    const std::optional<QColor>& statusColor() const { return statusColor_; }
    void setStatusColor(std::optional<QColor> colour);

    void setOnSelectDLT(std::function<void(const DLTConnection&)> action) { onSelectDLT_ = std::move(action); }
    void setOnAddDLT(std::function<void()> action) { onAddDLT_ = std::move(action); }
    void setOnSelectAndroid(std::function<void(const std::string&)> action) { onSelectAndroid_ = std::move(action); }

    bool presented() const { return presented_; }
    void setPresented(bool presented);
    /// The button: opens or closes the popup; each opening asks for a fresh Android list.
    void toggle();

    double contentHeight() const { return contentHeight_; }
    void setContentHeight(double height);
    /// The popup's height: the content's, up to the highest it grows before it scrolls.
    int popupHeight() const;

    /// "host:port".
    static QString dltTitle(const DLTConnection& connection);
    bool isActive(const DLTConnection& connection) const;
    /// Calls onSelectDLT, then closes the popup.
    void selectDLT(const DLTConnection& connection);
    /// Closes the popup, then calls onAddDLT.
    void addDLT();

    struct AndroidRow {
        QString title;
        bool isSelected = false;
        /// The state of a device that is not ready.
        std::optional<QString> trailing;
        std::string symbol;
        bool enabled = false;
        bool operator==(const AndroidRow&) const = default;
    };
    AndroidRow androidRow(const ADBTransport::Device& device) const;
    /// The text shown in place of Android rows: the store's error, or an empty-list note; none
    /// while there are devices.
    std::optional<QString> androidNote() const;
    /// A ready device: calls onSelectAndroid with its serial, then closes the popup; else nothing.
    void selectAndroid(const ADBTransport::Device& device);
    void refreshAndroid();

Q_SIGNALS:
    void presentedChanged();
    void contentHeightChanged();
    void dltConnectionsChanged();
    void activeChanged();
    void statusColorChanged();

private:
    AndroidDeviceStore& androidStore_;
    int popoverWidth_;
    int maxPopoverHeight_;
    std::vector<DLTConnection> dltConnections_;
    std::optional<DLTConnection> activeDLT_;
    std::optional<std::string> activeAndroidSerial_;
    std::optional<QColor> statusColor_;
    std::function<void(const DLTConnection&)> onSelectDLT_;
    std::function<void()> onAddDLT_;
    std::function<void(const std::string&)> onSelectAndroid_;
    bool presented_ = false;
    double contentHeight_ = initialContentHeight;
};

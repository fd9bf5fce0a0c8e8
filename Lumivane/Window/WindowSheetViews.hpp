#pragma once
// The connect sheets and alerts of one main window on screen: each of the DLT, Android and remote
// sheets while its WindowSheets flag holds, and the raised alerts one at a time. What is typed in
// a sheet and every dismissal go back to the model; nothing else is kept here but the widgets.
#include <optional>

#include <QObject>
#include <QPointer>

#include "Window/WindowAlert.hpp"

class AndroidConnectView;
class QDialog;
class QMessageBox;
class QWidget;
class WindowModel;

class WindowSheetViews : public QObject {
    Q_OBJECT
public:
    /// Follows the sheets of `model`, showing them window-modal over `window`; both outlive it.
    WindowSheetViews(WindowModel& model, QWidget& window);
    /// Its sheets and alert go with it.
    ~WindowSheetViews() override;

    /// The sheet shown for the DLT, Android or remote flag; null while the flag is false.
    QDialog* dltSheet() const;
    AndroidConnectView* androidSheet() const;
    QDialog* remoteSheet() const;
    /// The alert on screen, if any.
    QMessageBox* alertBox() const;

    /// The sheets go at once, their flags as they are (the window closes); the alert stays.
    void dropSheets();

private:
    void showDLTSheet();
    void showAndroidSheet();
    void showRemoteSheet();
    void showAlert();

    WindowModel& model_;
    QWidget& window_;
    QPointer<QDialog> dltSheet_;
    QPointer<AndroidConnectView> androidSheet_;
    QPointer<QDialog> remoteSheet_;
    QPointer<QMessageBox> alertBox_;
    std::optional<WindowAlert::Kind> alertShown_;
};

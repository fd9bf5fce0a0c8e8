#pragma once
// The sheet in which the user enters a relay's host, port, token and level. The window owns the
// texts; Connect hands it the trimmed host and the port (token and level it reads back).
#include <functional>
#include <string>

#include "Sources/ConnectSheet.hpp"

class QComboBox;
class QLineEdit;

class RemoteMacConnectView : public AddressSheet {
    Q_OBJECT
public:
    /// `level` is "default", "info" or "debug" (anything else shows as "Default").
    RemoteMacConnectView(std::string host, std::string port, std::string token, std::string level, OnConnect onConnect,
                         std::function<void()> onCancel, QWidget* parent = nullptr);

    std::string token() const;
    std::string level() const;
    QLineEdit& tokenField() const { return *token_; }
    QComboBox& levelPicker() const { return *level_; }

private:
    QLineEdit* token_ = nullptr;
    QComboBox* level_ = nullptr;
};

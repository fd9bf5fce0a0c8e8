#pragma once
// The sheet in which the user enters a relay's host, port, token and level. The window owns the
// texts; Connect hands it the trimmed host and the port (token and level it reads back).
#include <cstdint>
#include <functional>
#include <string>

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;

class RemoteMacConnectView : public QWidget {
    Q_OBJECT
public:
    using OnConnect = std::function<void(const std::string& host, uint16_t port)>;

    /// `level` is "default", "info" or "debug" (anything else shows as "Default").
    RemoteMacConnectView(std::string host, std::string port, std::string token, std::string level, OnConnect onConnect,
                         std::function<void()> onCancel, QWidget* parent = nullptr);

    std::string host() const;
    std::string port() const;
    std::string token() const;
    std::string level() const;
    bool connectEnabled() const;
    QLineEdit& hostField() const { return *host_; }
    QLineEdit& portField() const { return *port_; }
    QLineEdit& tokenField() const { return *token_; }
    QComboBox& levelPicker() const { return *level_; }
    QPushButton& connectButton() const { return *connect_; }
    QPushButton& cancelButton() const { return *cancel_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateValidity();
    void submit();

    OnConnect onConnect_;
    std::function<void()> onCancel_;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* token_ = nullptr;
    QComboBox* level_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* connect_ = nullptr;
};

#pragma once
// The sheet in which the user types a DLT daemon's host and port. The window owns the texts
// between showings; Connect hands it the trimmed host and the port.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QWidget>

class QLineEdit;
class QPushButton;

/// What a connect sheet's host and port texts say: the host without tabs and space separators
/// at either end (line breaks stay, and then the host is not valid), and the port as a whole
/// unsigned 16-bit decimal number after the same trim. None while either is not valid.
struct ConnectTarget {
    std::string host;
    uint16_t port = 0;
    static std::optional<ConnectTarget> read(const std::string& host, const std::string& port);
    bool operator==(const ConnectTarget&) const = default;
};

class DLTConnectView : public QWidget {
    Q_OBJECT
public:
    using OnConnect = std::function<void(const std::string& host, uint16_t port)>;

    DLTConnectView(std::string host, std::string port, OnConnect onConnect, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

    std::string host() const;
    std::string port() const;
    bool connectEnabled() const;
    QLineEdit& hostField() const { return *host_; }
    QLineEdit& portField() const { return *port_; }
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
    QPushButton* cancel_ = nullptr;
    QPushButton* connect_ = nullptr;
};

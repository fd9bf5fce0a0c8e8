#pragma once
// The address sheet's state without widgets: the typed host and port, the address they
// describe, and Add, which hands that address to the action it was given and asks to close.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "Instances/InstanceAddress.hpp"

class InstanceAddressSheetModel : public QObject {
    Q_OBJECT
public:
    using Add = std::function<void(const InstanceAddress&)>;

    explicit InstanceAddressSheetModel(Add add, QObject* parent = nullptr);

    const std::string& host() const { return host_; }
    const std::string& port() const { return port_; }
    void setHost(std::string host);
    void setPort(std::string port);
    /// The address the two fields describe; none while they describe none (Add is disabled).
    std::optional<InstanceAddress> address() const { return address(host_, port_); }
    bool closed() const { return closed_; }

    /// Adds the address, when there is one, and closes.
    void add();
    void cancel();

    /// Spaces and tabs around either field are ignored. An empty port reads the host field as a
    /// whole address; otherwise a host with two or more colons that is not bracketed is an IPv6
    /// literal and gets its brackets. Then the address parser decides.
    static std::optional<InstanceAddress> address(std::string_view host, std::string_view port);

Q_SIGNALS:
    void fieldsChanged();
    void closeRequested();

private:
    void close();

    Add add_;
    std::string host_;
    std::string port_;
    bool closed_ = false;
};

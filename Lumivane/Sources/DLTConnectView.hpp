#pragma once
// The sheet in which the user types a DLT daemon's host and port. The window owns the texts
// between showings; Connect hands it the trimmed host and the port.
#include <functional>
#include <string>

#include "Sources/ConnectSheet.hpp"

class DLTConnectView : public AddressSheet {
    Q_OBJECT
public:
    DLTConnectView(std::string host, std::string port, OnConnect onConnect, std::function<void()> onCancel,
                   QWidget* parent = nullptr);
};

#include "Sources/DLTConnectView.hpp"

DLTConnectView::DLTConnectView(std::string host, std::string port, OnConnect onConnect, std::function<void()> onCancel,
                               QWidget* parent)
    : AddressSheet({360, "car", "Connect to DLT server", "Stream live logs from a running dlt-daemon over TCP.",
                    "192.168.1.20 or ecu.local", "3490"},
                   std::move(host), std::move(port), std::move(onConnect), std::move(onCancel), parent) {
    finish("No credentials — network access (VPN / SSH tunnel) is your responsibility.");
}

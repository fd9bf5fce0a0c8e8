/*
 * Stores the two texts as typed and works out the address anew on each request, so no parsed copy
 * can fall behind the fields. Both add() and cancel() end in close(), which lets closeRequested
 * out once.
 */
#include "Instances/InstanceAddressSheetModel.hpp"

#include <algorithm>

#include "Support/Observed.hpp"
#include "Platform/Text.hpp"

InstanceAddressSheetModel::InstanceAddressSheetModel(Add add, QObject* parent)
    : QObject(parent), add_(std::move(add)) {}

void InstanceAddressSheetModel::setHost(std::string host) {
    if (Observed::assign(host_, std::move(host))) Q_EMIT fieldsChanged();
}

void InstanceAddressSheetModel::setPort(std::string port) {
    if (Observed::assign(port_, std::move(port))) Q_EMIT fieldsChanged();
}

std::optional<InstanceAddress> InstanceAddressSheetModel::address(std::string_view host, std::string_view port) {
    host = Text::trimSpaces(host);
    port = Text::trimSpaces(port);
    if (port.empty()) return InstanceAddress::parse(host);
    // With port 8080, studio.local becomes studio.local:8080, while fe80::1 has three colons and
    // becomes [fe80::1]:8080, which keeps its last group apart from the port.
    const auto colons = std::ranges::count(host, ':');
    const std::string text = colons <= 1 || host.starts_with('[') ? std::string(host) + ":" + std::string(port)
                                                                  : "[" + std::string(host) + "]:" + std::string(port);
    return InstanceAddress::parse(text);
}

void InstanceAddressSheetModel::add() {
    if (closed_) return;
    const auto typed = address();
    if (!typed) return;  // Add is disabled: nothing to add, and the sheet stays
    if (add_) add_(*typed);
    close();
}

void InstanceAddressSheetModel::cancel() { close(); }

void InstanceAddressSheetModel::close() {
    if (closed_) return;
    // Set before the signal, so a handler that asks closed() or closes again finds the work done.
    closed_ = true;
    Q_EMIT closeRequested();
}

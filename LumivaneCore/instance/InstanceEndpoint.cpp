/*
 * Formats an endpoint of either kind as text.
 */
#include "instance/InstanceEndpoint.hpp"

#include <fmt/format.h>

std::string InstanceEndpoint::description() const {
    if (const auto* a = asAddress()) {
        // A colon marks an IPv6 address; brackets keep its colons apart from the port's, as in
        // [::1]:80.
        if (a->host.find(':') != std::string::npos) return fmt::format("[{}]:{}", a->host, a->port);
        return fmt::format("{}:{}", a->host, a->port);
    }
    const auto& s = std::get<Service>(place);
    auto text = fmt::format("{}.{}.{}", s.name, s.type, s.domain);
    if (s.interfaceIndex) text += fmt::format(" (interface {})", *s.interfaceIndex);
    return text;
}

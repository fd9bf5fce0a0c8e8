/*
 * Keeps a map of sightings with their local flags for each service and derives the list of
 * instances from it; a service whose last sighting goes is erased, so the all-local test never
 * runs over an empty map.
 */
#include "instance/InstanceSightings.hpp"

#include <algorithm>

#include "instance/InstanceWire.hpp"

namespace {

// Avahi writes "local"; endpoints carry the fully qualified form.
std::string qualified(const std::string& domain) {
    // An empty domain takes the protocol's own; "local" becomes "local." and "local." stays as it
    // is.
    if (domain.empty()) return std::string(InstanceWire::serviceDomain);
    return domain.back() == '.' ? domain : domain + ".";
}

}  // namespace

void InstanceSightings::update(const std::string& name, const std::string& domain, Sighting sighting, bool added,
                               bool local) {
    const Service service{name, domain};
    if (added) {
        interfaces_[service][sighting] = local;
        return;
    }
    auto found = interfaces_.find(service);
    if (found == interfaces_.end()) return;
    found->second.erase(sighting);
    if (found->second.empty()) interfaces_.erase(found);
}

std::vector<DiscoveredInstance> InstanceSightings::instances(bool loopbackOnly,
                                                             std::optional<uint32_t> loopbackInterface) const {
    std::vector<DiscoveredInstance> out;
    out.reserve(interfaces_.size());
    for (const auto& [service, sightings] : interfaces_) {
        // One sighting from elsewhere is enough: flags true, true, false give false, and the
        // endpoint is then bound to no interface unless loopbackOnly is set.
        const bool allLocal = std::all_of(sightings.begin(), sightings.end(), [](const auto& s) { return s.second; });
        InstanceEndpoint::Service endpoint;
        endpoint.name = service.name;
        endpoint.domain = qualified(service.domain);
        if (loopbackOnly || allLocal) endpoint.interfaceIndex = loopbackInterface;
        out.push_back({service.name, InstanceEndpoint{endpoint}});
    }
    // The map's order is name, then domain: already sorted by name.
    return out;
}

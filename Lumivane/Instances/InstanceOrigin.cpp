/*
 * Writes an origin as two log fields, its identity and its route.
 */
#include "Instances/InstanceOrigin.hpp"

std::string InstanceOrigin::logText() const {
    if (const auto* name = foundName()) return "name=" + *name + " via=bonjour";
    return "address=" + addressValue()->text() + " via=address";
}

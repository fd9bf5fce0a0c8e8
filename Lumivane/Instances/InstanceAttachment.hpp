#pragma once
// What a window needs to follow an instance with a connection of its own, handed out by the
// instance directory for a connected entry. A copy: the directory's line keeps its own
// connection.
#include "Instances/InstanceOrigin.hpp"
#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceStatus.hpp"

struct InstanceAttachment {
    /// Where the instance listens: its DNS-SD service, or the host and port of an address.
    InstanceEndpoint endpoint;
    /// The key that last opened the instance on the directory's line.
    InstanceKey key;
    /// The entry's last status.
    InstanceStatus status;
    /// The entry's id.
    InstanceOrigin origin;
    /// The key that opened the instance is this computer's own key.
    bool thisMac = true;

    bool operator==(const InstanceAttachment&) const = default;
};

#pragma once
// A network of the test's own: the calling thread moves into a new network namespace whose
// loopback interface is up, and so do the programs it starts from then on. Servers that
// listen on the wildcard address (the relay) are then reachable by nothing but the test.
#include <optional>
#include <string>

namespace TestSupport {

/// Enters a new network namespace; the reason in words when that is not possible here.
std::optional<std::string> enterPrivateNetwork();

}  // namespace TestSupport

#pragma once
// Shared by the Android suites: the fake adb server, and Debian's real one for the peers suites
// (Tests/Support/ADBServers.hpp).
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "Support/ADBServers.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

namespace AndroidTesting {

namespace Wire = TestSupport::Wire;

using TestSupport::AfterStream;
using TestSupport::FakeADBServer;
using TestSupport::Gate;
using TestSupport::RealADBServer;

}  // namespace AndroidTesting

#pragma once
// A real COVESA dlt-daemon for peer tests: on 127.0.0.1 only, without UDP, its configuration,
// pipes, control socket and own log in a test's temporary folder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

namespace TestSupport {

class DLTDaemon {
public:
    /// Started with ECU id "LUMI" and listening when this returns; throws when it does not
    /// listen within 10 s.
    explicit DLTDaemon(const TempDir& dir);

    uint16_t port() const { return port_; }

    /// Sends `lines` (each ended by a line feed) through dlt-adaptor-stdin as application
    /// `app`, context `context`, at `verbosity` (FATAL ERROR WARN INFO DEBUG VERBOSE); the
    /// adaptor's exit code, -1 when it did not end within 10 s.
    int sendLines(const std::vector<std::string>& lines, const std::string& app, const std::string& context,
                  const std::string& verbosity = "INFO") const;

    /// The daemon's standard output and error so far, for failure messages.
    std::string output() const;

    void stop() { process_.reset(); }

private:
    const TempDir& dir_;
    uint16_t port_ = 0;
    std::optional<PeerProcess> process_;
};

}  // namespace TestSupport

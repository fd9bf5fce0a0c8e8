/*
 * Runs a dlt-daemon on a free loopback port and feeds it log lines through a separate adaptor
 * process. Everything they exchange on disk lies in the folder the caller passes, which is kept by
 * reference and so must outlive this object. Construction returns once the port accepts
 * connections, so lines can be sent right after it.
 */
#include "Support/DLTDaemon.hpp"

#include "Support/TestSupport.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace TestSupport {

DLTDaemon::DLTDaemon(const TempDir& dir) : dir_(dir), port_(freeLoopbackPort()) {
    // Written before the process starts, since the daemon is pointed at this file on its command
    // line.
    writeFile(dir.file("dlt.conf"), "ECUId = LUMI\n"
                                    "SendContextRegistration = 0\n"
                                    "UDPConnectionSetup = 0\n"
                                    "BindAddress = ::ffff:127.0.0.1\n"  // the daemon binds IPv6 sockets
                                    "LoggingMode = 2\n"
                                    "LoggingFilename = " +
                                        dir.file("daemon.log") +
                                        "\n"
                                        "PersistanceStoragePath = " +
                                        dir.path() +
                                        "\n"
                                        "ControlSocketPath = " +
                                        dir.file("ctrl.sock") + "\n");
    process_.emplace(std::vector<std::string>{"dlt-daemon", "-c", dir.file("dlt.conf"), "-t", dir.path(), "-p",
                                              std::to_string(port_)},
                     std::vector<std::string>{}, dir.file("daemon.out"));
    // An open port is the sign of readiness; on a time-out the exception carries what the daemon
    // printed.
    if (!eventually([&] { return acceptsOnLoopback(port_); }))
        throw std::runtime_error("dlt-daemon did not listen: " + output());
}

int DLTDaemon::sendLines(const std::vector<std::string>& lines, const std::string& app, const std::string& context,
                         const std::string& verbosity) const {
    std::string input;
    for (const auto& line : lines) input += line + "\n";
    // Each call overwrites this one input file, so calls sharing a folder must not overlap.
    writeFile(dir_.file("adaptor-input.txt"), input);
    // DLT_INITIAL_LOG_LEVEL lets every level through before the daemon's own setting arrives.
    // The adaptor's flush time-out at exit is left long: on a loaded machine a short one loses lines.
    return runToEnd({"sh", "-c",
                     "exec dlt-adaptor-stdin -a '" + app + "' -c '" + context + "' -v " + verbosity + " -t 10000 < '" +
                         dir_.file("adaptor-input.txt") + "'"},
                    {"DLT_PIPE_DIR=" + dir_.path(), "DLT_INITIAL_LOG_LEVEL=::6"}, dir_.file("adaptor.out"),
                    std::chrono::seconds(10));
}

std::string DLTDaemon::output() const {
    // An output file that cannot be read gives empty text, so building a failure message does not
    // itself throw.
    try {
        return readFile(dir_.file("daemon.out"));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace TestSupport

#pragma once
// Real `lumivane serve` instances for the suites of the app's instance side: each on a loopback
// port with a key file of its own and the fake log tool (Tests/Fakes/log-source) as its source.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport/AppTestSupport.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"
#include "instance/InstanceKey.hpp"

namespace ServeTesting {

/// The fake log tool's settings: write `records` rows, then the capture ends.
inline std::vector<std::string> records(int count) { return {"LUMIVANE_FAKE_COUNT=" + std::to_string(count)}; }
/// The fake log tool's settings: a row every millisecond until the instance stops it.
inline std::vector<std::string> endless() { return {"LUMIVANE_FAKE_FOLLOW=1", "LUMIVANE_FAKE_INTERVAL=1"}; }

/// One `lumivane serve` on `port` (a free one when 0), its source set by `source`.
class Serve {
public:
    Serve(const TestSupport::TempDir& dir, const std::string& name, const std::vector<std::string>& source,
          uint16_t port = 0)
        : keyFile_(dir.file(name + ".key")), output_(dir.file(name + ".out")), port_(port) {
        if (port_ == 0) port_ = TestSupport::freeLoopbackPort();
        std::filesystem::create_directories(dir.file("tools"));
        if (!std::filesystem::exists(dir.file("tools/lumivane-log")))
            std::filesystem::create_symlink(TestSupport::fakePath("log-source"), dir.file("tools/lumivane-log"));
        std::vector<std::string> environment{"LUMIVANE_INSTANCE_KEY_FILE=" + keyFile_,
                                             "LUMIVANE_TOOL_OVERRIDES=" + dir.file("tools")};
        environment.insert(environment.end(), source.begin(), source.end());
        process_ = std::make_unique<TestSupport::PeerProcess>(
            std::vector<std::string>{TestSupport::binPath("lumivane"), "serve", "--port", std::to_string(port_)},
            environment, output_);
        ready_ = AppTestSupport::runUntil([&] { return output().find("on port") != std::string::npos; },
                                          std::chrono::seconds(20));
    }
    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }
    pid_t pid() const { return process_->pid(); }
    InstanceKey key() const { return *InstanceKey::load(keyFile_); }
    const std::string& keyFile() const { return keyFile_; }
    std::string output() const { return TestSupport::readFile(output_); }
    /// Whether it ended by itself within `patience`.
    bool ended(std::chrono::milliseconds patience) { return process_->wait(patience); }
    int exitCode() const { return process_->exitCode(); }
    void kill() {
        ::kill(process_->pid(), SIGKILL);
        process_->wait(std::chrono::seconds(5));
    }

private:
    std::string keyFile_, output_;
    uint16_t port_;
    bool ready_ = false;
    std::unique_ptr<TestSupport::PeerProcess> process_;
};

}  // namespace ServeTesting

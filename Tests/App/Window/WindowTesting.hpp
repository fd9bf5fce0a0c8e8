// What the main window's suites make a window with: real stores, imports and sources in a
// temporary folder, DLT servers that are socket pairs the test keeps, nothing listening on the adb
// server's or the relay's port, a keyring in memory, and an instance behind a scripted connector
// on a clock the test moves. A suite replaces the factories it watches or holds.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "../Instances/AttachedInstanceTesting.hpp"
#include "../Instances/DirectoryTesting.hpp"
#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceOpening.hpp"
#include "LogView/LogStore.hpp"
#include "Shell/ProductStore.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/DLTConnectionStore.hpp"
#include "Sources/DeviceOpening.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Support/AppCatalog.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/Settings.hpp"
#include "Support/TestSupport.hpp"
#include "Window/WindowModel.hpp"
#include "capture/FileKind.hpp"

namespace WindowTesting {

/// The app's refusal of a file or folder of no kind it reads: `what` with its full stop.
inline std::string refusedAs(const std::string& what) {
    return "Lumivane doesn't recognize " + what + " " + FileKind::readKinds(FileKind::Reader::app);
}

inline asio::awaitable<std::vector<RunningApp>> noApps() { co_return std::vector<RunningApp>{}; }

class StandIns {
public:
    explicit StandIns(ProductConfig config = ProductConfig{}, Timekeeper& deviceTime = Timekeeper::boot())
        : product(std::move(config)), deviceOpening(settings, deviceTime) {}
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;
    ~StandIns() {
        std::lock_guard guard(peersLock);
        for (int fd : peers) ::close(fd);
    }

    /// A window's set-up with every stand-in in place.
    WindowParts setup() {
        WindowParts setup;
        setup.settings = &settings;
        setup.secrets = &secrets;
        setup.product = &product;
        setup.instanceOpening = &instanceOpening;
        setup.deviceOpening = &deviceOpening;
        setup.dltConnections = &dltConnections;
        setup.androidDevices = &androidDevices;
        setup.catalog = &AppCatalog::empty();
        setup.localApps = [] { return noApps(); };
        setup.makeStore = [this](const SourceDescriptor& descriptor) {
            return std::make_shared<LogStore>(LogStore::sessionPath(dir.path()), std::chrono::milliseconds(50),
                                              descriptor);
        };
        setup.makeLive = [](const std::string& dbPath, const LiveSourceSpec& spec) {
            return std::make_shared<LogProcessSource>(dbPath, spec);
        };
        setup.makeDLT = [this](const std::string& host, uint16_t port, const std::string& dbPath) {
            return std::make_shared<DLTConnectionSource>(
                host, port, dbPath, nullptr, [this](const std::string&, uint16_t, double) { return connectPeer(); });
        };
        setup.makeAndroid = [this](const std::string& serial, const std::string& dbPath) {
            return std::make_shared<AndroidLogcatSource>(serial, dbPath, nullptr, "127.0.0.1", closedPort);
        };
        setup.makeRemote = [this](const std::string&, uint16_t, const std::string& level,
                                  const std::optional<std::string>& token, const std::string& dbPath) {
            return std::make_shared<RemoteMacConnectionSource>("127.0.0.1", closedPort, level, token, dbPath);
        };
        setup.makeFile = [](const std::string& dbPath, const SourceRegistry::ImportSource& source,
                            const std::string& fileName) {
            return std::make_shared<FileCaptureController>(dbPath, source, fileName);
        };
        setup.importSource = [](const std::string& path) { return SourceRegistry::importSource(path); };
        setup.makeInstance = [this](const InstanceAttachment& attachment, int64_t maxBytes) {
            return makeInstance(attachment, maxBytes);
        };
        setup.remoteApps = [](std::string, uint16_t, std::optional<std::string>) -> WatchAppPickerModel::Provider {
            return [] { return noApps(); };
        };
        setup.adbHost = "127.0.0.1";
        setup.adbPort = closedPort;
        setup.arguments = {"/usr/bin/lumivane-app"};
        return setup;
    }

    /// A DLT server's connection: one end of a socket pair, the other kept by the test.
    std::expected<UniqueFd, SocketTransport::ConnectError> connectPeer() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return std::unexpected(SocketTransport::ConnectError::failed("socketpair"));
        std::lock_guard guard(peersLock);
        peers.push_back(pair[1]);
        return UniqueFd(pair[0]);
    }

    std::shared_ptr<AttachedInstance> makeInstance(const InstanceAttachment& attachment, int64_t maxBytes = 0) {
        AttachedInstance::Setup seams;
        seams.connector = AttachedInstanceTesting::connector(instance);
        seams.timekeeper = &instanceTime;
        seams.now = [] { return 1'800'000'000.0; };
        return std::make_shared<AttachedInstance>(attachment, maxBytes, seams);
    }
    /// The scripted instance on this computer, capturing a log of kind `source`.
    InstanceAttachment attachment(std::string source = "console") {
        instance->status = AttachedInstanceTesting::statusNamed("Lumivane AAAA0001", 0, true, std::move(source));
        instance->clock = &instanceTime.fake.clock;
        return {InstanceEndpoint::address("127.0.0.1", 4242), DirectoryTesting::keyOf(1), instance->status,
                InstanceOrigin::address({"127.0.0.1", 4242}), true};
    }

    TestSupport::TempDir dir;
    Settings settings{""};
    DirectoryTesting::FakeSecretStore secrets;
    ProductStore product;
    InstanceOpening instanceOpening{InstanceOpening::Setup{}};
    DeviceOpening deviceOpening;
    DLTConnectionStore dltConnections{settings};
    uint16_t closedPort = TestSupport::freeLoopbackPort();
    AndroidDeviceStore androidDevices{"127.0.0.1", closedPort};
    std::shared_ptr<AttachedInstanceTesting::Instance> instance = std::make_shared<AttachedInstanceTesting::Instance>();
    AttachedInstanceTesting::Time instanceTime;
    std::mutex peersLock;
    std::vector<int> peers;
};

}  // namespace WindowTesting

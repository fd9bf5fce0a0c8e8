#pragma once
// Small source operations of a main window that stand without its state: the app catalogue of a
// remote computer's relay for the watched-app picker, and connecting to the first ready Android
// device of the local adb server. The window binds them to itself; the blocking socket work runs
// on the utility pool and its answer is used back on the GUI thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <asio.hpp>

#include "Search/RunningAppsProvider.hpp"
#include "Search/WatchAppPickerModel.hpp"
#include "transports/ADBTransport.hpp"
#include "transports/RelayClient.hpp"

namespace WindowSources {

/// How long a relay may take to send its catalogue, in seconds.
inline constexpr double relayTimeout = 5;
/// Icons from a relay are untrusted: longer Base64 texts are not looked at.
inline constexpr size_t iconTextLimit = 1 << 20;
/// Wider or taller images are left out before they are decoded.
inline constexpr int iconSideLimit = 1024;

/// The PNG bytes of a relay app's icon text, when it is at most 1 MiB of strict standard Base64
/// of a PNG image whose header gives at most 1024 × 1024 pixels; else none.
std::optional<std::string> relayIconPNG(const std::string& base64);
/// One running app per relay app, in the relay's order; an icon that fails relayIconPNG is left
/// out and its app still listed.
std::vector<RunningApp> runningApps(const std::vector<RelayClient::RelayApp>& apps);

/// The remote picker's resolver: the typed text trimmed, nothing looked up (the app runs on the
/// other computer); only white space gives no filter.
WatchAppPickerModel::Resolve remoteAppResolver();
/// The remote picker's running apps: the relay's catalogue, fetched on the utility pool with a
/// 5 s time-out; any failure gives an empty list.
WatchAppPickerModel::Provider remoteRunningApps(std::string host, uint16_t port, std::optional<std::string> token);

/// What auto-connect needs of its window.
struct AutoConnectWindow {
    /// Gone once the window is closed: the listing's answer is then dropped.
    QPointer<QObject> window;
    /// The window still shows its home screen.
    std::function<bool()> atHome;
    /// Connects the window to the device with this serial.
    std::function<void(const std::string& serial)> connect;
};

/// Lists the adb server's devices on the utility pool and connects the window to the pick of
/// ADBTransport::pickTarget (the first ready emulator, else device) when it is ready. A failed
/// listing, no ready device, or a window that was closed or left its home screen meanwhile
/// each give one error line on the ui channel and nothing else.
asio::awaitable<void> autoConnectAndroid(AutoConnectWindow target,
                                         std::string host = std::string(ADBTransport::defaultHost),
                                         uint16_t port = ADBTransport::defaultPort);

}  // namespace WindowSources

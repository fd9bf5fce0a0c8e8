#include "Window/WindowSources.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "Platform/MainActor.hpp"
#include "Search/BundleFilter.hpp"
#include "diagnostics/AppLog.hpp"

namespace WindowSources {

std::optional<std::string> relayIconPNG(const std::string& base64) {
    if (base64.empty() || base64.size() > iconTextLimit) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(base64.data(), static_cast<qsizetype>(base64.size())),
                                                  QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    QByteArray bytes = std::move(*decoded);
    static constexpr char signature[] = "\x89PNG\r\n\x1a\n";
    if (!bytes.startsWith(QByteArrayView(signature, 8))) return std::nullopt;
    // The header's size first: a small file may ask for a huge image once unpacked.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > iconSideLimit || size.height() > iconSideLimit)
        return std::nullopt;
    return bytes.toStdString();
}

std::vector<RunningApp> runningApps(const std::vector<RelayClient::RelayApp>& apps) {
    std::vector<RunningApp> out;
    out.reserve(apps.size());
    for (const auto& app : apps)
        out.push_back({app.bundleId, app.name, app.processName, app.icon ? relayIconPNG(*app.icon) : std::nullopt});
    return out;
}

WatchAppPickerModel::Resolve remoteAppResolver() {
    return
        [](std::string text) -> asio::awaitable<std::optional<BundleFilter>> { co_return BundleFilter::trimmed(text); };
}

WatchAppPickerModel::Provider remoteRunningApps(std::string host, uint16_t port, std::optional<std::string> token) {
    return [host = std::move(host), port, token = std::move(token)]() -> asio::awaitable<std::vector<RunningApp>> {
        // The icons are checked off the GUI thread too: up to 1 MiB of Base64 each. (The work is
        // made before the co_await: g++ 12 destroys a lambda made inside one twice.)
        auto work = [host, port, token] {
            const auto apps = RelayClient::fetchApps(host, port, token, relayTimeout);
            return apps ? runningApps(*apps) : std::vector<RunningApp>{};
        };
        co_return co_await UtilityPool::offload(std::move(work));
    };
}

asio::awaitable<void> autoConnectAndroid(AutoConnectWindow target, std::string host, uint16_t port) {
    auto work = [host, port] { return ADBTransport::devices(host, port); };
    const auto listed = co_await UtilityPool::offload(std::move(work));
    if (!listed) {
        AppLog::ui().error("android auto-connect failed: " + listed.error().message());
        co_return;
    }
    // The listing took a while: the user may have closed the window or picked something else.
    if (!target.window || !target.atHome()) {
        AppLog::ui().error("android auto-connect: the window has left its home screen");
        co_return;
    }
    const auto pick = ADBTransport::pickTarget(*listed, std::nullopt);
    if (!pick || pick->state != "device") {
        AppLog::ui().error("android auto-connect: no ready device on the adb server");
        co_return;
    }
    target.connect(pick->serial);
}

}  // namespace WindowSources

// ctest-labels: threaded
// A window's source utilities against stand-ins on loopback: a relay's catalogue with good and
// untrusted icons, a refused relay, the remote resolver, and Android auto-connect with a fake
// adb server, including a window that left its home screen or closed while the listing ran.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../Sources/AndroidTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Support/AwaitSupport.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/GuiActor.hpp"
#include "Platform/SystemLog.hpp"
#include "Window/WindowSources.hpp"

namespace window_sources_test {

using Json = nlohmann::json;
namespace Wire = TestSupport::Wire;

// Encodes a picture of one colour in memory. The flat fill compresses well, so even 1024 × 1024
// stays far below the 1 MiB text limit and is judged by its dimensions alone.
std::string png(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Passes the length explicitly, because PNG data contains zero bytes and would be cut short if
// read as a C string.
std::string base64(const std::string& bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

/// A relay that answers the apps command with `apps` and keeps the first line it was sent.
class FakeRelay {
public:
    explicit FakeRelay(Json apps)
        : apps_(std::move(apps)), server_([this](int fd) {
              // The request is read before anything is sent, so a client that has its answer knows
              // the line has been kept.
              firstLine_ = Wire::readLine(fd);
              // Two lines, each ended by a newline: the acknowledgement, then the catalogue.
              Wire::writeAll(fd, "{\"ok\":true}\n" + Json{{"apps", apps_}}.dump() + "\n");
          }) {}
    uint16_t port() const { return server_.port(); }
    /// Read once the request has been answered.
    Json firstLine() const { return Json::parse(firstLine_); }

private:
    Json apps_;
    std::string firstLine_;
    // Declared last, so it is built after the two members its handler uses and destroyed before
    // them.
    TestSupport::LoopbackServer server_;
};

/// A loopback port where nothing listens.
uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the kernel choose a free one; getsockname then reads
    // back which. The socket never listens, and closing it gives the port up.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(WindowSourcesTest, RelayIconsAreCheckedBeforeTheyAreKept) {
    // The limit is 1024 on each side and includes 1024 itself. The two refused sizes exceed it by
    // one pixel on one side only, so checking just the width, just the height or the area would
    // not pass.
    const std::string good = png(32, 32);
    const std::string largest = png(1024, 1024);
    const std::string wide = png(1025, 1);
    const std::string tall = png(1, 1025);
    struct Case {
        const char* label;
        std::string text;
        // The decoded bytes expected back unchanged, or nullopt where the icon is refused.
        std::optional<std::string> kept;
    };
    // The line break goes in after 8 characters, between two groups of four, so the newline is the
    // only thing wrong with that text. In the last row 1 MiB of padding alone becomes about 1.4
    // million characters of Base64.
    const Case cases[] = {
        {"a small PNG", base64(good), good},
        {"1024 × 1024", base64(largest), largest},
        {"wider than 1024", base64(wide), std::nullopt},
        {"taller than 1024", base64(tall), std::nullopt},
        {"not Base64", "iVBORw0KGgo*&^%$", std::nullopt},
        {"Base64 with a line break", base64(good).insert(8, "\n"), std::nullopt},
        {"URL-safe Base64", "-_-_", std::nullopt},
        {"not PNG", base64("GIF89a\x01\x00\x01\x00"), std::nullopt},
        {"only the PNG signature", base64("\x89PNG\r\n\x1a\n"), std::nullopt},
        {"empty", "", std::nullopt},
        // Valid Base64 of a valid PNG, padded past 1 MiB with a second, ignored image's worth.
        {"over 1 MiB of text", base64(good + std::string((1 << 20), '\0')), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowSources::relayIconPNG(c.text), c.kept) << c.label;
}

TEST(WindowSourcesTest, TheRelaysCatalogueKeepsEveryAppInOrder) {
    const std::string icon = png(16, 16);
    FakeRelay relay(Json::array({
        {{"bundleId", "com.example.mail"}, {"name", "Mail"}, {"processName", "mail"}, {"icon", base64(icon)}},
        {{"bundleId", "com.example.broken"}, {"name", "Broken"}, {"icon", "not base64!"}},
        {{"bundleId", "com.example.huge"}, {"name", "Huge"}, {"icon", base64(png(2000, 2000))}},
        {{"bundleId", "com.example.plain"}, {"name", "Plain"}},
    }));
    // remoteRunningApps returns a provider, and the trailing call is what makes the awaitable that
    // is run.
    const auto apps = TestSupport::runAwaitable(
        WindowSources::remoteRunningApps("127.0.0.1", relay.port(), std::string("secret-token"))());
    // A bad icon costs an app only its icon: the undecodable one and the 2000 × 2000 one end up
    // like the app that sent none. A missing process name is nullopt, not an empty string.
    const std::vector<RunningApp> expected = {
        {"com.example.mail", "Mail", "mail", icon},
        {"com.example.broken", "Broken", std::nullopt, std::nullopt},
        {"com.example.huge", "Huge", std::nullopt, std::nullopt},
        {"com.example.plain", "Plain", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(apps, expected);
    // Compared as parsed JSON, so the order of the keys in the request doesn't matter.
    EXPECT_EQ(relay.firstLine(), (Json{{"v", 1}, {"token", "secret-token"}, {"cmd", "apps"}}));
}

TEST(WindowSourcesTest, ARefusedRelayGivesNoApps) {
    const auto apps = TestSupport::runAwaitable(
        WindowSources::remoteRunningApps("127.0.0.1", closedPort(), std::nullopt)());
    // A refused connection comes back as an empty list, not as an exception the caller must catch.
    EXPECT_TRUE(apps.empty());
}

TEST(WindowSourcesTest, TheRemoteResolverOnlyTrims) {
    const auto resolve = WindowSources::remoteAppResolver();
    EXPECT_EQ(TestSupport::runAwaitable(resolve("  com.example.app\n")),
              (BundleFilter{"com.example.app", std::nullopt}));
    // Text that trims to nothing gives no filter at all, rather than a filter with an empty name.
    EXPECT_EQ(TestSupport::runAwaitable(resolve(" \t\n ")), std::nullopt);
}

/// A window on its home screen that records what auto-connect asked of it.
struct HomeWindow {
    // Held by pointer so that a test can destroy the window object alone, while the flag and the
    // record the callbacks use live on.
    std::unique_ptr<QObject> object = std::make_unique<QObject>();
    bool atHome = true;
    std::vector<std::string> connected;

    // The callbacks hold this HomeWindow's address, so it must stay in place until the
    // auto-connect task has ended.
    WindowSources::AutoConnectWindow target() {
        return {object.get(), [this] { return atHome; },
                [this](const std::string& serial) { connected.push_back(serial); }};
    }
};

// Checks the category and level of each matching line on the way, so callers compare only the
// messages.
std::vector<std::string> uiLines(const SystemLog::Recorder& log) {
    std::vector<std::string> lines;
    for (const auto& entry : log.matching("android auto-connect")) {
        EXPECT_EQ(entry.category, "ui");
        EXPECT_EQ(entry.level, SystemLog::Level::error);
        lines.push_back(entry.message);
    }
    return lines;
}

/// Starts auto-connect on the GUI thread; `done` turns true when its task ends.
void startAutoConnect(HomeWindow& window, uint16_t port, bool& done) {
    // The lambda captures nothing and takes all it needs as parameters: those are kept in the
    // coroutine's frame, whereas captures would die with the temporary lambda while the task is
    // suspended. `done` is still a reference, so the caller's flag must outlive the task.
    GuiActor::spawn([](WindowSources::AutoConnectWindow target, uint16_t port, bool& done) -> asio::awaitable<void> {
        co_await WindowSources::autoConnectAndroid(std::move(target), "127.0.0.1", port);
        done = true;
    }(window.target(), port, done));
}

// Waits for the task's end, so the window's record and the log are final when it returns. A
// timeout fails the test but leaves only this helper; the caller goes on.
void autoConnect(HomeWindow& window, uint16_t port) {
    bool done = false;
    startAutoConnect(window, port, done);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return done; }));
}

TEST(WindowSourcesTest, AutoConnectPicksTheFirstReadyEmulator) {
    struct Case {
        const char* label;
        std::string listing;
        std::vector<std::string> connected;
        std::vector<std::string> lines;
    };
    const std::string noReady = "android auto-connect: no ready device on the adb server";
    // In the second row the device is listed first and the emulator is still chosen, so an
    // emulator wins over list order. A ready device is taken when no emulator is there; offline
    // and unauthorized entries count as not ready.
    const Case cases[] = {
        {"an offline emulator only", "emulator-5554 offline\n", {}, {noReady}},
        {"an emulator and a device, both ready",
         "R58M20ABCDE device product:a51 model:SM_A515F device:a51\n"
         "emulator-5554 device product:sdk_gphone64 model:sdk_gphone64_x86_64 device:emu64x\n",
         {"emulator-5554"},
         {}},
        {"a ready device only", "R58M20ABCDE device product:a51\n", {"R58M20ABCDE"}, {}},
        {"an unauthorized device only", "R58M20ABCDE unauthorized\n", {}, {noReady}},
        {"no device", "", {}, {noReady}},
    };
    // Server, recorder and window are new for each case, so no connection or log line carries over
    // to the next.
    for (const auto& c : cases) {
        AndroidTesting::FakeADBServer adb(c.listing);
        SystemLog::Recorder log;
        HomeWindow window;
        autoConnect(window, adb.port());
        EXPECT_EQ(window.connected, c.connected) << c.label;
        EXPECT_EQ(uiLines(log), c.lines) << c.label;
    }
}

TEST(WindowSourcesTest, AFailedListingIsLogged) {
    AndroidTesting::FakeADBServer adb("emulator-5554 device\n");
    adb.setListingFailure("server is shutting down");
    // Fails in two ways: a server that answers with a failure, and a port that refuses the
    // connection. Both must leave one line and connect nothing.
    for (const uint16_t port : {adb.port(), closedPort()}) {
        SystemLog::Recorder log;
        HomeWindow window;
        autoConnect(window, port);
        EXPECT_TRUE(window.connected.empty());
        const auto lines = uiLines(log);
        ASSERT_EQ(lines.size(), 1u) << port;
        // Only the start is compared, as the reason after it differs between the two failures.
        EXPECT_TRUE(lines[0].starts_with("android auto-connect failed: ")) << lines[0];
    }
}

TEST(WindowSourcesTest, AWindowThatMovedOnWhileTheListingRanIsLeftAlone) {
    const std::string left = "android auto-connect: the window has left its home screen";
    for (const bool closed : {false, true}) {
        AndroidTesting::FakeADBServer adb("emulator-5554 device\n");
        // Closed before the task starts, so the listing can't be answered until the window has
        // changed.
        adb.listingGate.close();
        SystemLog::Recorder log;
        HomeWindow window;
        bool done = false;
        startAutoConnect(window, adb.port(), done);
        // Once the request has arrived at the gate the listing is under way, so the change below
        // falls in the middle of it.
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return adb.listingGate.arrived() == 1; }));
        // The user opened a file (or closed the window) while the server had not answered.
        if (closed) window.object.reset();
        else window.atHome = false;
        adb.listingGate.open();
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return done; }));
        EXPECT_TRUE(window.connected.empty()) << closed;
        // Both cases log the same line. When the window is closed, atHome is still true, so the
        // destroyed object alone must be enough to stop the connection.
        EXPECT_EQ(uiLines(log), std::vector<std::string>{left}) << closed;
    }
}

}  // namespace window_sources_test

// ctest-labels: threaded
// The device store against a stand-in adb server: one listing at a time, the fields in their
// order and only on change, and the failure texts.
#include <gtest/gtest.h>

#include "AndroidTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Support/PeerProcess.hpp"
#include "Sources/AndroidDeviceStore.hpp"

namespace android_device_store_test {

namespace {

using ADBTransport::Device;
using AndroidTesting::FakeADBServer;
using AppTestSupport::runFor;
using AppTestSupport::runUntil;

// Three serials in three states. Only the first line carries product, model and device, so one
// listing covers both filled and empty fields. The usb and transport_id entries have no
// counterpart in the expected values below.
const std::string listing = "R58M123 device usb:1-1 product:beyond model:SM_G973F device:beyond transport_id:2\n"
                            "emulator-5554 offline transport_id:1\n"
                            "9A9A unauthorized usb:1-2 transport_id:4\n";

// The whole sentence is spelled out again here, so a changed wording in the store makes the test
// fail. The port is a parameter because it is only known at run time.
std::string notListening(uint16_t port) {
    return fmt::format("No adb server is listening on 127.0.0.1:{}. Start an Android emulator (Android Studio "
                       "launches the adb server automatically), or run `adb start-server`.",
                       port);
}

/// The store's change signals, in the order they came.
struct Changes {
    // The lambdas hold this object's address and the connections have no context object, so they
    // last as long as the store does. Do not copy or move a Changes, and let the store emit
    // nothing after it has gone.
    explicit Changes(AndroidDeviceStore& store) {
        QObject::connect(&store, &AndroidDeviceStore::isRefreshingChanged, [this] { seen.push_back("isRefreshing"); });
        QObject::connect(&store, &AndroidDeviceStore::devicesChanged, [this] { seen.push_back("devices"); });
        QObject::connect(&store, &AndroidDeviceStore::lastErrorChanged, [this] { seen.push_back("lastError"); });
    }
    std::vector<std::string> seen;
};

// This relies on refresh() setting isRefreshing before it returns; otherwise the wait could end
// before the listing had begun. A false result means the ten seconds ran out, so callers assert on
// it.
bool waitIdle(const AndroidDeviceStore& store) {
    return runUntil([&] { return !store.isRefreshing(); }, std::chrono::seconds(10));
}

TEST(AndroidDeviceStoreTest, ListsEveryDeviceInTheServersOrderAndTellsOnlyOfChanges) {
    FakeADBServer adb(listing);
    AndroidDeviceStore store("127.0.0.1", adb.port());
    Changes changes(store);
    EXPECT_TRUE(store.devices().empty());
    EXPECT_FALSE(store.lastError());
    EXPECT_FALSE(store.isRefreshing());

    store.refresh();
    EXPECT_TRUE(store.isRefreshing()) << "set before refresh returns";
    ASSERT_TRUE(waitIdle(store));
    // The fourth value is the model. Keys that a line lacks stay empty: the emulator's line has
    // nothing but a transport_id after its state, so three of its fields are unset.
    const std::vector<Device> expected = {
        {"R58M123", "device", "beyond", "SM_G973F", "beyond"},
        {"emulator-5554", "offline", {}, {}, {}},
        {"9A9A", "unauthorized", {}, {}, {}},
    };
    EXPECT_EQ(store.devices(), expected);
    EXPECT_FALSE(store.lastError());
    // The flag goes up, then comes down, and only then is the new list told. lastError is absent
    // because it was empty before and after.
    EXPECT_EQ(changes.seen, (std::vector<std::string>{"isRefreshing", "isRefreshing", "devices"}));

    // The same list again disturbs nobody who shows it.
    changes.seen.clear();
    store.refresh();
    ASSERT_TRUE(waitIdle(store));
    EXPECT_EQ(changes.seen, (std::vector<std::string>{"isRefreshing", "isRefreshing"}));
    // Two listings prove that the second refresh did ask the server, so the missing devices signal
    // comes from an unchanged list and not from a skipped request.
    EXPECT_EQ(adb.listings(), 2);
}

TEST(AndroidDeviceStoreTest, ARefreshDuringAListingIsDroppedAndTheOldErrorStaysUntilTheResult) {
    FakeADBServer adb("");
    // The gate is closed before anything connects, so the answer is sure to be held when the
    // second refresh comes. The failing store uses another port and is not affected.
    adb.listingGate.close();
    const uint16_t nobody = TestSupport::freeLoopbackPort();
    AndroidDeviceStore failing("127.0.0.1", nobody);
    failing.refresh();
    ASSERT_TRUE(waitIdle(failing));
    EXPECT_EQ(failing.lastError(), notListening(nobody));
    EXPECT_TRUE(failing.devices().empty());

    // A store whose server holds its answer: a second refresh starts nothing.
    AndroidDeviceStore store("127.0.0.1", adb.port());
    store.refresh();
    ASSERT_TRUE(runUntil([&] { return adb.listingGate.arrived() == 1; }));
    store.refresh();
    // Time for a wrongly started second listing to reach the server before the checks.
    runFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(store.isRefreshing());
    adb.listingGate.open();
    ASSERT_TRUE(waitIdle(store));
    // A refresh that was queued instead of dropped would start only after the first one ended,
    // hence a second pause after the gate has opened.
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(adb.listings(), 1);
    EXPECT_EQ(adb.accepted(), 1);
    EXPECT_TRUE(store.devices().empty());
    EXPECT_FALSE(store.lastError()) << "a server without devices is no error";
}

TEST(AndroidDeviceStoreTest, ASuccessAfterAFailureClearsTheErrorAndAFailureEmptiesTheList) {
    FakeADBServer adb(listing);
    adb.setListingFailure("no permission");
    AndroidDeviceStore store("127.0.0.1", adb.port());
    store.refresh();
    ASSERT_TRUE(waitIdle(store));
    EXPECT_EQ(store.lastError(), "adb protocol error: no permission");

    // While the next listing runs, the old error stays; its result replaces it.
    adb.setListingFailure(std::nullopt);
    adb.listingGate.close();
    // Recording starts after the first failure, so that failure's own signals are not in the list
    // compared below.
    Changes changes(store);
    store.refresh();
    // The count includes arrivals at an open gate: the failed listing was the first, so this one
    // is the second.
    ASSERT_TRUE(runUntil([&] { return adb.listingGate.arrived() == 2; }));
    EXPECT_EQ(store.lastError(), "adb protocol error: no permission");
    adb.listingGate.open();
    ASSERT_TRUE(waitIdle(store));
    EXPECT_EQ(store.devices().size(), 3u);
    EXPECT_FALSE(store.lastError());
    // Both fields change with this result, from no devices to three and from a text to none, and
    // the devices are told first.
    EXPECT_EQ(changes.seen, (std::vector<std::string>{"isRefreshing", "isRefreshing", "devices", "lastError"}));

    changes.seen.clear();
    adb.setListingFailure("insufficient permissions");
    store.refresh();
    ASSERT_TRUE(waitIdle(store));
    EXPECT_TRUE(store.devices().empty());
    EXPECT_EQ(store.lastError(), "adb protocol error: insufficient permissions");
    EXPECT_EQ(changes.seen, (std::vector<std::string>{"isRefreshing", "isRefreshing", "devices", "lastError"}));
}

// Only the address is read and nothing is refreshed, so no server has to run on adb's usual port.
TEST(AndroidDeviceStoreTest, TheSharedStoreAsksTheLocalServer) {
    EXPECT_EQ(&AndroidDeviceStore::shared(), &AndroidDeviceStore::shared());
    EXPECT_EQ(AndroidDeviceStore::shared().host(), "127.0.0.1");
    EXPECT_EQ(AndroidDeviceStore::shared().port(), 5037);
}

}  // namespace

}  // namespace android_device_store_test

/*
 * Exercises a short list of servers, host and port pairs, which is kept in settings as JSON text
 * and reordered as servers are remembered. The tests plant raw values under the store's key, build
 * a store over them, change it, and build a second store over the same settings to see what was
 * saved. Text that doesn't parse into valid servers counts as an empty list, and a change signal
 * is expected only when the list really differs.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "Sources/DLTConnectionStore.hpp"
#include "Support/Settings.hpp"

namespace dlt_connection_store_test {

namespace {

using List = std::vector<DLTConnection>;

List servers(int count, int from = 0) {
    List list;
    for (int i = from; i < from + count; ++i) list.push_back({"ecu" + std::to_string(i), 3490});
    return list;
}

// Builds the stored text with the JSON library alone, so the cases check the store's reading
// against a fixed format and not against its own writing.
std::string encoded(const List& list) {
    auto array = nlohmann::json::array();
    for (const auto& c : list) array.push_back({{"host", c.host}, {"port", c.port}});
    return array.dump();
}

TEST(DLTConnectionStoreTest, RememberPutsTheServerFirstOnceAndKeepsTen) {
    struct Case {
        std::string label;
        List before;
        DLTConnection remembered;
        List after;
    };
    const Case cases[] = {
        {"new server", {{"a", 1}}, {"b", 2}, {{"b", 2}, {"a", 1}}},
        {"known server moves to the front", {{"a", 1}, {"b", 2}, {"c", 3}}, {"b", 2}, {{"b", 2}, {"a", 1}, {"c", 3}}},
        {"letter case makes another id", {{"ECU", 3490}}, {"ecu", 3490}, {{"ecu", 3490}, {"ECU", 3490}}},
        {"another port is another server", {{"a", 1}}, {"a", 2}, {{"a", 2}, {"a", 1}}},
        {"the eleventh drops the oldest",
         servers(10),
         {"new", 1},
         [] {
             // The new entry plus ecu0 to ecu8 makes ten, so ecu9, the last of the old list, falls
             // off.
             List l{{"new", 1}};
             for (auto& c : servers(9)) l.push_back(c);
             return l;
         }()},
        {"a stored list of repeats and more than ten is trimmed at the next remember",
         [] {
             // Gives ecu0, ecu1, ecu2, ecu5, ecu3 and so on: twelve entries with ecu5 twice.
             List l = servers(11);
             l.insert(l.begin() + 3, {"ecu5", 3490});
             return l;
         }(),
         {"ecu5", 3490},
         [] {
             List l{{"ecu5", 3490}};
             // Nine of ecu0 to ecu9 are left without ecu5, which fills the list to ten; ecu10 is
             // dropped.
             for (auto& c : servers(10))
                 if (c.host != "ecu5" && l.size() < 10) l.push_back(c);
             return l;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Settings settings("");
        settings.setText(DLTConnectionStore::key, encoded(c.before));
        DLTConnectionStore store(settings);
        EXPECT_EQ(store.connections(), c.before) << "a loaded list is taken as stored";
        store.remember(c.remembered.host, c.remembered.port);
        EXPECT_EQ(store.connections(), c.after);
        EXPECT_EQ(DLTConnectionStore(settings).connections(), c.after) << "saved for the next start";
    }
}

TEST(DLTConnectionStoreTest, AStoredValueThatIsNotAListOfServersLoadsEmpty) {
    const std::string values[] = {
        "",
        "not json",
        R"({"host":"a","port":1})",
        R"([{"host":"a"}])",
        R"([{"host":"a","port":"3490"}])",
        R"([{"host":"a","port":65536}])",
        R"([{"host":"a","port":-1}])",
        R"([{"host":"a","port":1},{"host":2,"port":1}])",
        R"([{"host":"a","port":1.5}])",
        R"([null])",
    };
    for (const auto& value : values) {
        Settings settings("");
        settings.setText(DLTConnectionStore::key, value);
        DLTConnectionStore store(settings);
        EXPECT_TRUE(store.connections().empty()) << value;
        store.remember("ecu.local", 3490);
        // An unreadable value doesn't block later saves: the first remember replaces it with a
        // one-entry list.
        EXPECT_EQ(DLTConnectionStore(settings).connections(), (List{{"ecu.local", 3490}})) << value;
    }
    Settings other("");
    // A value of another type under the same key also loads as empty.
    other.setInteger(DLTConnectionStore::key, 5);
    EXPECT_TRUE(DLTConnectionStore(other).connections().empty());
}

TEST(DLTConnectionStoreTest, AnEqualListNotifiesNobody) {
    Settings settings("");
    DLTConnectionStore store(settings);
    QSignalSpy spy(&store, &DLTConnectionStore::connectionsChanged);
    store.setConnections({});
    EXPECT_EQ(spy.count(), 0);
    store.remember("a", 1);
    // The server is already first, so the list stays equal and the count stays at one.
    store.remember("a", 1);
    EXPECT_EQ(spy.count(), 1);
}

}  // namespace

}  // namespace dlt_connection_store_test

#pragma once
// Lets a test look at a store's file through the store's own connection: its schema and
// settings, and statements that the test runs, traces or refuses on it.
#include <cstdint>
#include <span>
#include <string_view>

#include "store/StoreError.hpp"
#include "store/StoreStatement.hpp"

struct sqlite3;
class EventStore;

struct EventStoreTesting {
    /// The store's connection; null for an inert or closed store.
    static sqlite3* connection(EventStore& store);
    /// Column 0 of the first row of `sql` with `binds` from parameter 1, as an integer, read on
    /// the store's connection (inside its snapshot, if one is open); 0 when it has no row, gives
    /// NULL, or the store is inert or closed.
    static StoreRead<int64_t> readValue(EventStore& store, std::string_view sql, std::span<const Bind> binds = {});
};

inline sqlite3* connectionOf(EventStore& store) { return EventStoreTesting::connection(store); }
inline StoreRead<int64_t> readValueOf(EventStore& store, std::string_view sql, std::span<const Bind> binds = {}) {
    return EventStoreTesting::readValue(store, sql, binds);
}

#pragma once
// Lets a test look at a store's file through the store's own connection: its schema and
// settings, and statements that the test runs, traces or refuses on it.
struct sqlite3;
class EventStore;

struct EventStoreTesting {
    /// The store's connection; null for an inert or closed store.
    static sqlite3* connection(EventStore& store);
};

inline sqlite3* connectionOf(EventStore& store) { return EventStoreTesting::connection(store); }

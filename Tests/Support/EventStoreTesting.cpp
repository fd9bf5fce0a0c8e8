#include "Support/EventStoreTesting.hpp"

#include "store/EventStore.hpp"

sqlite3* EventStoreTesting::connection(EventStore& store) { return store.connection_.handle(); }

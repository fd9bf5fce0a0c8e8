/*
 * Both helpers go straight to the store's own connection_, so a test opens no second connection to
 * the file.
 */
#include "Support/EventStoreTesting.hpp"

#include "store/EventStore.hpp"

sqlite3* EventStoreTesting::connection(EventStore& store) { return store.connection_.handle(); }

StoreRead<int64_t> EventStoreTesting::readValue(EventStore& store, std::string_view sql, std::span<const Bind> binds) {
    return store.connection_.readValue(sql, binds);
}

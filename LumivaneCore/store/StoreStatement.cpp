/*
 * Turns SQL into a statement that carries the name of what it reads, so failed prepares and failed
 * steps report alike.
 */
#include "store/StoreStatement.hpp"

StoreRead<StoreStatement> StoreStatement::prepare(sqlite3* db, std::string_view sql, std::string reading) {
    if (db == nullptr) return std::unexpected(StoreError{SQLITE_MISUSE, std::move(reading), "no database handle"});
    sqlite3_stmt* stmt = nullptr;
    // The length is passed because a view need not end in NUL.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        // Read before the finalize: a later call on the connection may replace its error.
        StoreError failure{sqlite3_extended_errcode(db), std::move(reading), sqlite3_errmsg(db)};
        sqlite3_finalize(stmt);
        return std::unexpected(std::move(failure));
    }
    return StoreStatement(stmt, std::move(reading));
}

void StoreStatement::bind(std::span<const Bind> binds, int from) {
    int index = from;
    for (const Bind& value : binds) {
        if (const auto* text = value.asText()) {
            bind(index, *text);
        } else if (const auto* number = value.asInt()) {
            bind(index, *number);
        }
        // A value of neither kind still takes its number: from 3, the second value is always ?4.
        ++index;
    }
}

StoreError StoreStatement::error() const {
    sqlite3* db = stmt_ != nullptr ? sqlite3_db_handle(stmt_) : nullptr;
    if (db == nullptr) return StoreError{SQLITE_MISUSE, reading_, "no database handle"};
    return StoreError{sqlite3_extended_errcode(db), reading_, sqlite3_errmsg(db)};
}

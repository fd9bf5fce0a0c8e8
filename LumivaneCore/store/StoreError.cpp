#include "store/StoreError.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

std::string StoreError::message() const { return "T" + clause().substr(1) + "."; }

std::string StoreError::clause() const {
    return fmt::format("the log store could not be read ({}): {} (SQLite result {})", reading, text, code);
}

bool StoreError::diskFull(int code) { return (code & 0xff) == SQLITE_FULL; }

bool StoreError::damaged(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

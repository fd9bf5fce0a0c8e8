#pragma once
// One prepared SQLite statement of the store, finalized when it goes: its steps answer the
// store's result types, with the connection's error for what was being read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "store/LogQuery.hpp"
#include "store/StoreError.hpp"

class StoreStatement {
public:
    /// No statement: every step is done at once.
    StoreStatement() = default;
    /// Prepares `sql` on `db`; the failure (and later those of the steps) names `reading`, empty
    /// for a write.
    static StoreRead<StoreStatement> prepare(sqlite3* db, std::string_view sql, std::string reading);

    StoreStatement(StoreStatement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)), reading_(std::move(other.reading_)) {}
    StoreStatement& operator=(StoreStatement&& other) noexcept {
        if (this != &other) {
            finalize();
            stmt_ = std::exchange(other.stmt_, nullptr);
            reading_ = std::move(other.reading_);
        }
        return *this;
    }
    StoreStatement(const StoreStatement&) = delete;
    StoreStatement& operator=(const StoreStatement&) = delete;
    ~StoreStatement() { finalize(); }

    explicit operator bool() const { return stmt_ != nullptr; }

    void bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    /// Copies the text.
    void bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.c_str(), -1, SQLITE_TRANSIENT);
    }
    /// Binds text up to its first NUL without a copy: the caller keeps it until the statement
    /// has been stepped and reset. No text binds NULL.
    void bindBorrowed(int index, const char* text) {
        if (text == nullptr) sqlite3_bind_null(stmt_, index);
        else sqlite3_bind_text(stmt_, index, text, -1, SQLITE_STATIC);
    }
    /// Binds the values from parameter `from` on: text as a copy, integers as 64-bit.
    void bind(std::span<const Bind> binds, int from);

    /// Moves to the next row: true on a row, false at the end, the connection's error on a failed step.
    StoreRead<bool> step() {
        const int stepped = sqlite3_step(stmt_);
        if (stepped == SQLITE_ROW) return true;
        if (stepped == SQLITE_DONE || stmt_ == nullptr) return false;
        return std::unexpected(error());
    }
    /// Steps a statement that gives no rows to its end.
    StoreWrite run() {
        const auto stepped = step();
        if (!stepped) return std::unexpected(stepped.error());
        return {};
    }
    /// Steps to the end, calling `row` for each row.
    template <class F>
    StoreWrite each(F&& row) {
        for (;;) {
            const auto stepped = step();
            if (!stepped) return std::unexpected(stepped.error());
            if (!*stepped) return {};
            row();
        }
    }
    /// Makes the statement ready to step again, keeping its bindings.
    void reset() { sqlite3_reset(stmt_); }
    /// Resets it and lets go of its bindings.
    void clear() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    /// The raw UTF-8 bytes of the column; none for NULL.
    std::optional<std::string_view> text(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        if (bytes == nullptr) return std::nullopt;
        return std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
    }
    std::optional<std::string> copiedText(int column) const {
        const auto bytes = text(column);
        if (!bytes) return std::nullopt;
        return std::string(*bytes);
    }

    /// The connection's last error, as the failure of what this statement reads.
    StoreError error() const;

private:
    StoreStatement(sqlite3_stmt* stmt, std::string reading) : stmt_(stmt), reading_(std::move(reading)) {}
    void finalize() {
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }

    sqlite3_stmt* stmt_ = nullptr;
    std::string reading_;
};

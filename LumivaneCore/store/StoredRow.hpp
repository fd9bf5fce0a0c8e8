#pragma once
// The current row of a running scan of a store, read without copying.
#include <cstdint>
#include <optional>
#include <string_view>

class StoreStatement;

/// Valid only during one call of the scan's body, and its texts only until the body returns.
class StoredRow {
public:
    /// Indexes for text(): 0 to 7 are s0 to s7, then these two.
    static constexpr int message = 8;
    static constexpr int context = 9;

    int64_t seq() const;
    /// The stored microseconds since 1970.
    int64_t timestamp() const;
    /// The stored level number, unchecked.
    int level() const;
    /// The raw UTF-8 bytes of the column; no value for NULL (or an index out of range).
    std::optional<std::string_view> text(int index) const;

private:
    friend class StoreReader;
    explicit StoredRow(const StoreStatement& stmt) : stmt_(stmt) {}
    const StoreStatement& stmt_;
};

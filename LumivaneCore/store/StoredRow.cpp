/*
 * Reads the columns of a scan's current row; seq, time and level come first, so text index 0 is
 * column 3.
 */
#include "store/StoredRow.hpp"

#include "store/StoreStatement.hpp"

int64_t StoredRow::seq() const { return stmt_.integer(0); }
int64_t StoredRow::timestamp() const { return stmt_.integer(1); }
int StoredRow::level() const { return static_cast<int>(stmt_.integer(2)); }

std::optional<std::string_view> StoredRow::text(int index) const {
    if (index < 0 || index > context) return std::nullopt;
    return stmt_.text(index + 3);
}

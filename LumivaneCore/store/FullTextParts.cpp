#include "store/FullTextParts.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "store/StoreSchema.hpp"
#include "store/StoreTrimmer.hpp"

namespace {

constexpr const auto& parts = LogQuery::fullTextParts;

}  // namespace

namespace FullTextParts {

int64_t rowsPerPart(int64_t target, int64_t perRow) { return target / perRow < 3000 ? 1000 : target / perRow / 3; }

StoreRead<bool> rotate(StoreConnection& connection, int64_t oldest, int64_t rowsPerPart) {
    // The largest row number indexed in each part; 0 when empty or missing.
    std::array<int64_t, 4> maximum{};
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto last = connection.readValue(fmt::format("SELECT last FROM fts_part_rows WHERE part = {}", i));
        if (!last) return std::unexpected(last.error());
        maximum[i] = *last;
    }
    const auto start = std::chrono::steady_clock::now();

    // Empty the oldest part once every row it indexes is gone; at most one part per call.
    for (size_t i = parts.size() - 1; i >= 1; --i) {
        if (maximum[i] == 0) continue;
        if (maximum[i] >= oldest) break;
        const char* part = parts[i];
        auto emptied = connection.execAll({
            "SAVEPOINT rotate;",
            fmt::format("INSERT INTO {}({}) VALUES('delete-all');", part, part),
            fmt::format("DELETE FROM fts_part_rows WHERE part = {};", i),
            "RELEASE rotate;",
        });
        if (!emptied) {
            (void)connection.execAll({"ROLLBACK TO rotate;", "RELEASE rotate;"});
            AppLog::store().error(
                fmt::format("trim: could not empty a part of the full-text index: {}", emptied.error().text));
            return false;
        }
        AppLog::store().info(fmt::format("trim: full-text index: emptied the part of the rows up to {} in {:.1f} ms",
                                         maximum[i], StoreTrimmer::millisecondsSince(start)));
        return true;
    }

    // Start a new part once the newest spans enough rows and the oldest slot is free.
    if (maximum[3] != 0) return false;
    const auto span = connection.readValue(
        "SELECT coalesce((SELECT last - first + 1 FROM fts_part_rows WHERE part = 0), 0)");
    if (!span) return std::unexpected(span.error());
    if (*span < rowsPerPart) return false;
    const int64_t newestIndexed = maximum[0];
    auto started = connection.execAll({
        "BEGIN;",
        "DROP TABLE events_fts_3;",
        "ALTER TABLE events_fts_2 RENAME TO events_fts_3;",
        "ALTER TABLE events_fts_1 RENAME TO events_fts_2;",
        "ALTER TABLE events_fts RENAME TO events_fts_1;",
        StoreSchema::partSql("events_fts"),
        // Each part's rows move with it; in two steps, so that no number is taken twice between.
        // The rows past the parts' stay where they are.
        "DELETE FROM fts_part_rows WHERE part = 3;",
        "UPDATE fts_part_rows SET part = -(part + 1) WHERE part BETWEEN 0 AND 2;",
        "UPDATE fts_part_rows SET part = -part WHERE part < 0;",
        "COMMIT;",
    });
    if (!started) {
        AppLog::store().error(
            fmt::format("trim: could not start a new part of the full-text index: {}", started.error().text));
        (void)connection.exec("ROLLBACK;");
        return false;
    }
    AppLog::store().info(fmt::format("trim: full-text index: a new part starts after row {}, {:.1f} ms", newestIndexed,
                                     StoreTrimmer::millisecondsSince(start)));
    return false;
}

}  // namespace FullTextParts

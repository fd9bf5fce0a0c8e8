/*
 * Checks the byte limit that storageLimitBytes derives from one stored setting, counted in decimal
 * gigabytes. A table pairs stored values with expected limits; a second test changes a single
 * Settings to show that the limit follows the current value. A missing, boolean or non-numeric
 * value gives 10 GB, zero, negatives and NaN give 0, and what exceeds the range gives the largest
 * int64_t.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Support/Settings.hpp"
#include "Support/StorageLimit.hpp"

namespace storage_limit_test {

namespace {

constexpr const char* key = "lumivane.storage.maxSizeGB";

// The setter that `store` picks is part of the case: a number stored as text must read like the
// number, a boolean must not.
struct LimitCase {
    std::string name;
    std::function<void(Settings&)> store;
    int64_t expected;
};

TEST(StorageLimitTest, SettingGivesGigabytesInBytesWithDefaultNoneAndSaturation) {
    constexpr int64_t largest = std::numeric_limits<int64_t>::max();
    // Fractions are cut, not rounded: 1.0000000015 GB is 1000000001.5 bytes and gives 1000000001.
    const LimitCase cases[] = {
        {"missing", [](Settings&) {}, 10000000000},
        {"0.5", [](Settings& s) { s.setReal(key, 0.5); }, 500000000},
        {"whole 3", [](Settings& s) { s.setInteger(key, 3); }, 3000000000},
        {"fraction of a byte dropped", [](Settings& s) { s.setReal(key, 1.0000000015); }, 1000000001},
        {"text abc", [](Settings& s) { s.setText(key, "abc"); }, 10000000000},
        {"text 2.5", [](Settings& s) { s.setText(key, "2.5"); }, 2500000000},
        {"boolean", [](Settings& s) { s.setBool(key, true); }, 10000000000},
        {"0", [](Settings& s) { s.setInteger(key, 0); }, 0},
        {"-1", [](Settings& s) { s.setReal(key, -1); }, 0},
        {"text nan", [](Settings& s) { s.setText(key, "nan"); }, 0},
        {"text -inf", [](Settings& s) { s.setText(key, "-inf"); }, 0},
        {"1e300", [](Settings& s) { s.setReal(key, 1e300); }, largest},
        {"text inf", [](Settings& s) { s.setText(key, "inf"); }, largest},
        {"text 1e999", [](Settings& s) { s.setText(key, "1e999"); }, largest},
        // 9223372036.854775807 GB is INT64_MAX bytes; the nearest doubles on either side.
        {"just above the range", [](Settings& s) { s.setReal(key, 9223372036.8547764); }, largest},
        {"just below the range", [](Settings& s) { s.setReal(key, 9223372036.0); }, 9223372036000000000},
    };
    // Fresh settings for each case, so that no value carries over to the next.
    for (const auto& c : cases) {
        Settings settings("");
        c.store(settings);
        EXPECT_EQ(storageLimitBytes(settings), c.expected) << c.name;
    }
}

TEST(StorageLimitTest, FollowsTheSettingWhenItChanges) {
    Settings settings("");
    settings.setReal(key, 1);
    EXPECT_EQ(storageLimitBytes(settings), 1000000000);
    settings.setReal(key, 0);
    EXPECT_EQ(storageLimitBytes(settings), 0);
    // Removing the key is not the same as storing 0: the default returns.
    settings.remove(key);
    EXPECT_EQ(storageLimitBytes(settings), 10000000000);
}

}  // namespace

}  // namespace storage_limit_test

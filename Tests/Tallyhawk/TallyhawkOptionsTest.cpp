#include <gtest/gtest.h>

#include "Tallyhawk/TallyhawkOptions.hpp"

namespace tallyhawk_options_test {

namespace {

TEST(TallyhawkOptionsTest, EnvironmentsFromOptionsAndRawText) {
    EXPECT_EQ(TallyhawkOptions().environment, TallyhawkEnvironment::production);  // no store receipt here
    EXPECT_EQ(TallyhawkOptions(TallyhawkEnvironment::beta).environment, TallyhawkEnvironment::beta);
    EXPECT_EQ(TallyhawkOptions::forDebug(true).environment, TallyhawkEnvironment::debug);
    EXPECT_EQ(TallyhawkOptions::forDebug(false).environment, TallyhawkEnvironment::production);
    EXPECT_EQ(TallyhawkOptions::forDebug(std::nullopt).environment, TallyhawkEnvironment::production);

    for (auto e : {TallyhawkEnvironment::production, TallyhawkEnvironment::beta, TallyhawkEnvironment::debug})
        EXPECT_EQ(tallyhawkEnvironmentFromRaw(rawValue(e)), e);
    EXPECT_EQ(rawValue(TallyhawkEnvironment::debug), "debug");
    for (const char* other : {"", "Production", "release", "beta "})
        EXPECT_FALSE(tallyhawkEnvironmentFromRaw(other)) << other;
}

}  // namespace

}  // namespace tallyhawk_options_test

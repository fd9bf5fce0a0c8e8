/*
 * Checks how a POSIX locale value is split into an identifier, a language and a region, and that
 * the system gives its time zone a name. The zone depends on the machine, so that test asks only
 * for a non-empty answer.
 */
#include <gtest/gtest.h>

#include "Tallyhawk/LocaleInfo.hpp"

namespace locale_info_test {

namespace {

TEST(LocaleInfoTest, ReadsPosixLocaleValues) {
    struct Case {
        std::string value;
        LocaleInfo expected;
    };
    // A codeset or modifier is cut off, a language alone gets the region "unknown", and C, POSIX
    // and the empty value all give en_US_POSIX.
    for (const auto& c : std::vector<Case>{
             {"de_DE.UTF-8", {"de_DE", "de", "DE"}},
             {"pt_BR.utf8@euro", {"pt_BR", "pt", "BR"}},
             {"fr", {"fr", "fr", "unknown"}},
             {"C.UTF-8", {"en_US_POSIX", "en", "US"}},
             {"POSIX", {"en_US_POSIX", "en", "US"}},
             {"", {"en_US_POSIX", "en", "US"}},
         })
        EXPECT_EQ(LocaleInfo::fromPosix(c.value), c.expected) << c.value;
}

TEST(LocaleInfoTest, TheTimeZoneIsAnIdentifier) {
    const std::string zone = LocaleInfo::timeZoneIdentifier();
    EXPECT_FALSE(zone.empty());
}

}  // namespace

}  // namespace locale_info_test

/*
 * Checks that the base name after a trailing slash is empty by default, while
 * TrailingSlash::ignored first skips the slashes at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Paths.hpp"

namespace paths_test {

namespace {

TEST(PathsTest, BaseNameWithEachTrailingSlashRule) {
    using Paths::TrailingSlash;
    // A path of slashes alone has no name under either rule.
    const struct {
        std::string path, kept, ignored;
    } cases[] = {
        {"/usr/libexec/syslogd", "syslogd", "syslogd"},
        {"syslogd", "syslogd", "syslogd"},
        {"/usr/lib/", "", "lib"},
        {"/x/a.logarchive//", "", "a.logarchive"},
        {"/", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Paths::baseName(c.path), c.kept);
        EXPECT_EQ(Paths::baseName(c.path, TrailingSlash::ignored), c.ignored);
    }
}

}  // namespace

}  // namespace paths_test

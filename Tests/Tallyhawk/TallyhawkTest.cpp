// ctest-labels: threaded
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "Tallyhawk/Tallyhawk.hpp"
#include "Tallyhawk/TallyhawkTransport.hpp"
#include "Support/TestSupport.hpp"

namespace tallyhawk_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// The threads of this process, named or not.
long threadCount() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

// Builds are made without an ingestion address unless someone sets LUMIVANE_TALLYHAWK_URL.
TEST(TallyhawkTest, ABuildWithoutAnAddressSendsNothingAndWritesNothing) {
    if (TallyhawkTransport::isUsableIngestURL(TallyhawkTransport::defaultIngestURL()))
        GTEST_SKIP() << "this build has an ingestion address; the shared client would use it";
    TempDir tmp;
    const long threadsBefore = threadCount();
    ScopedEnv home("HOME", tmp.path());
    ScopedEnv data("XDG_DATA_HOME", tmp.file("data"));
    EXPECT_FALSE(Tallyhawk::available());

    Tallyhawk::configure("app", "key", TallyhawkOptions());
    Tallyhawk::setTrackingEnabled(true);
    EXPECT_FALSE(Tallyhawk::isTrackingEnabled());
    Tallyhawk::signal("app_started");
    Tallyhawk::screen("Home");
    Tallyhawk::trackConfig({{"a", "1"}});
    EXPECT_EQ(Tallyhawk::error("disk_full").wait_for(0s), std::future_status::ready);
    EXPECT_EQ(Tallyhawk::critical("custom").wait_for(0s), std::future_status::ready);
    // No worker was started that could write later: the calls above did all they do.
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace

}  // namespace tallyhawk_test

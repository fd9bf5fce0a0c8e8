// The runtime folder where this computer's instances record themselves: where it is, what a
// listing keeps (running processes of this network only), what it sweeps (the dead), and how
// the records join what DNS-SD finds.
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/ProcessInfo.hpp"
#include "Support/TestSupport.hpp"
#include "instance/LocalInstances.hpp"

namespace local_instances_test {

namespace {

namespace fs = std::filesystem;

class LocalInstancesTest : public ::testing::Test {
protected:
    LocalInstancesTest() {
        fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    }
    ~LocalInstancesTest() override { LocalInstances::remove(); }

    std::string folder() const { return runtime.path() + "/lumivane/instances/"; }
    /// A record as another process would have written it.
    void record(const std::string& file, const std::string& json) {
        ASSERT_TRUE(LocalInstances::directory().has_value());
        TestSupport::writeFile(folder() + file, json, 0600);
    }
    static std::string network() {
        char name[64];
        const ssize_t n = ::readlink("/proc/thread-self/ns/net", name, sizeof name);
        return std::string(name, static_cast<size_t>(n > 0 ? n : 0));
    }

    TestSupport::TempDir runtime, temporary;
    TestSupport::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path()};
    TestSupport::ScopedEnv temporaryEnv{"TMPDIR", temporary.path()};
};

TEST_F(LocalInstancesTest, TheFolderIsTheSessionsRuntimeFolderOrElseThePrivateTemporaryOne) {
    EXPECT_EQ(LocalInstances::directory(), folder());
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A runtime folder that does not exist is not made: the private temporary folder serves.
    TestSupport::ScopedEnv missing("XDG_RUNTIME_DIR", runtime.path() + "/gone");
    const auto fallback = LocalInstances::directory();
    ASSERT_TRUE(fallback.has_value()) << fallback.error().text;
    EXPECT_TRUE(fallback->starts_with(temporary.path())) << *fallback;
    EXPECT_TRUE(fallback->ends_with("/instances/")) << *fallback;
    EXPECT_FALSE(fs::exists(runtime.path() + "/gone"));
}

TEST_F(LocalInstancesTest, AListingKeepsRunningInstancesOfThisNetworkAndSweepsTheDead) {
    ASSERT_TRUE(LocalInstances::add("Lumivane 0000000B", 4711).has_value());
    const int32_t pid = static_cast<int32_t>(::getpid());
    const uint64_t started = ProcessInfo::startTime(pid).value_or(0);
    const auto line = [&](const std::string& name, int32_t p, uint64_t s, const std::string& net) {
        return "{\"name\":\"" + name + "\",\"port\":4712,\"pid\":" + std::to_string(p) + ",\"started\":" +
               std::to_string(s) + ",\"network\":\"" + net + "\"}\n";
    };
    // A pid whose process started at another time (the pid was reused: its writer is gone), and
    // a pid that no process holds.
    record("1.instance", line("Lumivane 0000000D", 1, 1, network()));
    record("999999999.instance", line("Lumivane 0000000E", 999999999, 5, network()));
    // Another network namespace: a loopback port there is out of reach, so it is left out (and kept).
    const pid_t parent = ::getppid();
    record(std::to_string(parent) + ".instance",
           line("Lumivane 0000000A", parent, ProcessInfo::startTime(parent).value_or(0), "net:[1]"));
    // Not records: left alone.
    record("notes.txt", "hello");
    record("12.instance", "{\"name\":");

    const auto listed = LocalInstances::list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (LocalInstances::Entry{"Lumivane 0000000B", 4711, pid, started, network()}));
    EXPECT_FALSE(fs::exists(folder() + "1.instance")) << "the reused pid's record was not swept";
    EXPECT_FALSE(fs::exists(folder() + "999999999.instance")) << "the dead one's record was not swept";
    EXPECT_TRUE(fs::exists(folder() + std::to_string(parent) + ".instance"));
    EXPECT_TRUE(fs::exists(folder() + "notes.txt"));
    const auto found = LocalInstances::instances();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].endpoint, InstanceEndpoint::address("127.0.0.1", 4711));

    LocalInstances::remove();
    EXPECT_TRUE(LocalInstances::list().empty());
    EXPECT_FALSE(fs::exists(folder() + std::to_string(pid) + ".instance"));
}

TEST_F(LocalInstancesTest, ARecordWinsOverWhatDnsSdFoundUnderItsName) {
    const DiscoveredInstance recorded{"Lumivane B", InstanceEndpoint::address("127.0.0.1", 4711)};
    const DiscoveredInstance announced{"Lumivane B", InstanceEndpoint::service("Lumivane B")};
    const DiscoveredInstance other{"Lumivane A", InstanceEndpoint::service("Lumivane A")};
    const DiscoveredInstance last{"Lumivane C", InstanceEndpoint::service("Lumivane C")};
    EXPECT_EQ(LocalInstances::joined({recorded}, {last, announced, other}),
              (std::vector<DiscoveredInstance>{other, recorded, last}));
    EXPECT_EQ(LocalInstances::joined({}, {announced}), (std::vector<DiscoveredInstance>{announced}));
}

}  // namespace

}  // namespace local_instances_test

// ctest-labels: peers
// The directory with its real searcher and connector, as the app runs it: two `lumivane serve`
// announced in the namespaced test hosts (A's on its own loopback, B's with --network), found
// through host A's avahi-daemon and connected. This process joins host A's network and reaches
// A's daemon through A's bus, so it stands where the app would on computer A; nothing goes near
// this machine's own network.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "DirectoryTesting.hpp"
#include "Support/MdnsHosts.hpp"
#include "Support/PeerProcess.hpp"
#include "Platform/SystemLog.hpp"

namespace instance_directory_peer_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using DirectoryTesting::FakeSecretStore;
using Link = InstanceDirectory::Link;
using TestSupport::MdnsHosts;

/// One `lumivane serve` inside a test host, with its own key file, home and the fake log tool.
class HostServe {
public:
    HostServe(const MdnsHosts& hosts, const MdnsHosts::Host& host, const TestSupport::TempDir& dir, bool network)
        : keyFile_(dir.file(host.label + ".key")), output_(dir.file(host.label + "-serve.out")) {
        const std::string home = dir.file(host.label + "-home");
        for (const char* folder : {"home", "config", "data", "cache", "tmp", "tools"})
            fs::create_directories(home + "/" + folder);
        fs::permissions(home + "/tmp", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_symlink(TestSupport::fakePath("log-source"), home + "/tools/lumivane-log");
        std::vector<std::string> argv{"env",
                                      "HOME=" + home + "/home",
                                      "XDG_CONFIG_HOME=" + home + "/config",
                                      "XDG_DATA_HOME=" + home + "/data",
                                      "XDG_CACHE_HOME=" + home + "/cache",
                                      "TMPDIR=" + home + "/tmp",
                                      "LUMIVANE_INSTANCE_KEY_FILE=" + keyFile_,
                                      "LUMIVANE_TOOL_OVERRIDES=" + home + "/tools",
                                      "LUMIVANE_FAKE_INTERVAL=1",
                                      TestSupport::binPath("lumivane"),
                                      "serve"};
        if (network) argv.push_back("--network");
        process_ = hosts.start(host, argv, output_);
        // "Lumivane 0123ABCD serves this computer's log … on port N. Stop it with Ctrl-C."
        AppTestSupport::runUntil([&] { return output().find(" on port ") != std::string::npos; }, 20s);
        const std::string text = output();
        if (text.starts_with("Lumivane ") && text.find(" on port ") != std::string::npos) name_ = text.substr(0, 17);
    }

    /// The announced service name; empty when serve did not start.
    const std::string& name() const { return name_; }
    InstanceKey key() const { return *InstanceKey::load(keyFile_); }
    const std::string& keyFile() const { return keyFile_; }
    std::string output() const { return TestSupport::readFile(output_); }

private:
    std::string keyFile_, output_, name_;
    std::unique_ptr<TestSupport::PeerProcess> process_;
};

class InstanceDirectoryPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = MdnsHosts::unavailable()) GTEST_SKIP() << *why;
        if (::geteuid() != 0) GTEST_SKIP() << "joining a test host's network as the app needs root here";
        if (!fs::exists(TestSupport::binPath("lumivane"))) GTEST_SKIP() << "lumivane is not built";
        hosts = std::make_unique<MdnsHosts>();
        // From here on this thread, and every thread it starts (the utility pool's, which makes
        // the connections), lives in host A's network.
        if (const auto why = hosts->enterNetwork(hosts->a())) GTEST_SKIP() << *why;
    }
    void TearDown() override { AppTestSupport::runFor(50ms); }

    std::string messages() const {
        std::string text;
        for (const auto& e : log.matching("instances: ")) text += e.message + "\n";
        return text;
    }

    TestSupport::TempDir dir;
    std::unique_ptr<MdnsHosts> hosts;
    Settings settings{""};
    FakeSecretStore secrets;
    SystemLog::Recorder log;
};

TEST_F(InstanceDirectoryPeerTest, TheRealSearchListsTwoAnnouncedInstancesAndConnectsThem) {
    HostServe own(*hosts, hosts->a(), dir, false);
    HostServe other(*hosts, hosts->b(), dir, true);
    ASSERT_FALSE(own.name().empty()) << own.output();
    ASSERT_FALSE(other.name().empty()) << other.output();
    ASSERT_NE(own.name(), other.name());

    // A's serve holds this computer's key; B's key was pasted once and is in the keyring.
    InstanceDirectory::Setup setup;
    setup.keyFile = own.keyFile();
    setup.keychain = InstanceKeychain("test.instance-key", secrets);
    ASSERT_TRUE(setup.keychain.save(other.key(), "lumivane-b"));
    setup.settings = &settings;
    InstanceDirectory directory(std::move(setup));
    directory.setSearchesNetwork(true);
    directory.watch();

    const auto ownOrigin = InstanceOrigin::found(own.name());
    const auto otherOrigin = InstanceOrigin::found(other.name());
    const auto connected = [&](const InstanceOrigin& origin) {
        const auto entry = directory.entry(origin);
        return entry && entry->link == Link::connected() && entry->status;
    };
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return connected(ownOrigin) && connected(otherOrigin); }, 40s))
        << messages() << own.output() << other.output();
    EXPECT_EQ(directory.search(), InstanceDirectory::Search::running);
    EXPECT_EQ(directory.entries().size(), 2u) << messages();

    // Each status is the instance's own, and the key that opened it decides whose it is.
    const auto mine = *directory.entry(ownOrigin);
    const auto theirs = *directory.entry(otherOrigin);
    EXPECT_EQ(mine.status->name, own.name());
    EXPECT_EQ(theirs.status->name, other.name());
    EXPECT_EQ(mine.status->hostApp, "lumivane serve");
    EXPECT_TRUE(mine.thisMac);
    EXPECT_FALSE(theirs.thisMac);
    EXPECT_EQ(directory.attachment(otherOrigin)->key, other.key());

    // The lines the log shows for them.
    EXPECT_EQ(log.matching("instances: search started scope=network").size(), 1u) << messages();
    EXPECT_FALSE(log.matching("instances: search state=running").empty()) << messages();
    for (const auto* origin : {&ownOrigin, &otherOrigin}) {
        EXPECT_FALSE(log.matching("instances: listed " + origin->logText()).empty()) << messages();
        EXPECT_FALSE(log.matching("instances: status " + origin->logText()).empty()) << messages();
    }

    directory.unwatch();
    EXPECT_EQ(directory.search(), InstanceDirectory::Search::off);
    EXPECT_FALSE(directory.hasLine(ownOrigin));
    EXPECT_FALSE(directory.hasLine(otherOrigin));
}

}  // namespace instance_directory_peer_test

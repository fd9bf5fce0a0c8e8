// ctest-labels: threaded
// A relay's self-update, end to end: a relay runs from a private copy of the tool and
// reports version 1.0.0 (--version-override); the offered program is the tool itself, signed
// with keys the test makes (scripts/sign-relay), which reports 1.2.0.
#include <gtest/gtest.h>

#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../../LogBridge/JournalFiles.hpp"
#include "Platform/Digest.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/PrivateNetwork.hpp"
#include "Support/RelayProcess.hpp"
#include "Support/TestSupport.hpp"
#include "relay/RelayUpdate.hpp"
#include "transports/RelayClient.hpp"

namespace relay_update_test {

namespace {

namespace fs = std::filesystem;
using TestSupport::RelayProcess;

const std::string token = "up-t0ken";

std::string sha256Hex(std::string_view bytes) { return Digest::sha256HexOrThrow(bytes); }

std::string refusal(const std::string& message) { return R"({"ok":false,"error":")" + message + "\"}\n"; }

void run(const std::vector<std::string>& argv) {
    const auto result = JournalFiles::run(argv);
    ASSERT_EQ(result.status, 0) << argv[0] << ": " << result.err;
}

class RelayUpdateTest : public ::testing::Test {
protected:
    // What the end-to-end cases need; they return at once when it skipped them.
    void prepare() {
        if (const auto why = TestSupport::enterPrivateNetwork()) GTEST_SKIP() << *why;
        if (::access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "openssl is not installed (scripts/setup installs it)";
        for (const char* folder : {"install", "config/Lumivane", "keys", "offers", "overrides"})
            fs::create_directories(dir.file(folder));
        fs::create_symlink(TestSupport::fakePath("log-source"), dir.file("overrides/lumivane-log"));
        // The tool without its debugging sections: a program as a release ships it, and small
        // enough to move quickly.
        tool = dir.file("lumivane-stripped");
        if (JournalFiles::run({"/usr/bin/strip", "--strip-debug", "-o", tool, TestSupport::binPath("lumivane")})
                .status != 0)
            tool = TestSupport::binPath("lumivane");
        // A sanitizer build's code alone can outgrow what an update may carry; such a program
        // could never be offered, so the cases that move it run only where it fits.
        if (const auto size = fs::file_size(tool); size > static_cast<uintmax_t>(RelayUpdate::sizeLimit))
            GTEST_SKIP() << "this build's lumivane is " << size / (1024 * 1024)
                         << " MiB without its debugging sections, more than an update may carry ("
                         << RelayUpdate::sizeLimit / (1024 * 1024) << " MiB); sanitizer builds are";
        // The running relay: a private copy, in a folder the update may write to.
        fs::copy_file(tool, program());
        original = TestSupport::readFile(program());
        for (const char* key : {"signer", "stranger"}) {
            run({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", dir.file("keys/") + key + ".pem"});
            run({"/usr/bin/openssl", "pkey", "-in", dir.file("keys/") + key + ".pem", "-pubout", "-out",
                 dir.file("keys/") + key + ".pub"});
        }
        trust("signer");
        signedCopy = offer("signed", tool);
    }

    std::string program() const { return dir.file("install/lumivane"); }
    std::string signerKey() const { return dir.file("config/Lumivane/relay-signer.pem"); }

    void trust(const std::string& key) {
        fs::remove(signerKey());
        fs::copy_file(dir.file("keys/" + key + ".pub"), signerKey());
        fs::permissions(signerKey(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }

    // `source` signed with `key` as offers/<name>.
    std::string offer(const std::string& name, const std::string& source, const std::string& key = "signer") {
        const std::string path = dir.file("offers/" + name);
        run({std::string(LUMIVANE_FAKES_DIR) + "/../../scripts/sign-relay", dir.file("keys/" + key + ".pem"), source,
             path});
        return path;
    }

    std::unique_ptr<RelayProcess> startRelay(std::vector<std::string> authentication = {"--token", token}) {
        std::vector<std::string> arguments{"relay", "serve", "--port", "0"};
        arguments.insert(arguments.end(), authentication.begin(), authentication.end());
        arguments.insert(arguments.end(), {"--version-override", "1.0.0"});
        auto relay = std::make_unique<RelayProcess>(program(), arguments, environment());
        EXPECT_NE(relay->port(), 0) << relay->firstLine() << relay->errorOutput();
        return relay;
    }

    std::vector<std::string> environment() const {
        return {"XDG_CONFIG_HOME=" + dir.file("config"), "LUMIVANE_TOOL_OVERRIDES=" + dir.file("overrides"),
                "LUMIVANE_FAKE_INTERVAL=0.05"};
    }

    // The update exchange by hand: the offer line, then `bytes`; every reply line that came.
    std::string offerBytes(uint16_t port, const std::string& bytes, const std::string& version, int64_t size,
                           const std::string& sha256, bool cutShort = false) {
        const int fd = TestSupport::connectTcp(port);
        EXPECT_GE(fd, 0);
        const std::string line = R"({"v":1,"token":")" + token + R"(","cmd":"update","version":")" + version +
                                 R"(","size":)" + std::to_string(size) + R"(,"sha256":")" + sha256 + "\"}\n";
        TestSupport::Wire::writeAll(fd, line);
        std::string replies = TestSupport::Wire::readLine(fd) + "\n";
        if (replies == "{\"ok\":true}\n") {
            TestSupport::Wire::writeAll(fd, cutShort ? bytes.substr(0, bytes.size() / 2) : bytes);
            if (cutShort) ::shutdown(fd, SHUT_WR);
            replies += TestSupport::Wire::readAll(fd, 60000);
        }
        ::close(fd);
        return replies;
    }

    // Nothing was replaced and nothing was left beside the program.
    void expectUntouched() {
        EXPECT_TRUE(TestSupport::readFile(program()) == original) << "the running program was changed";
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(dir.file("install"))) beside.push_back(entry.path().filename());
        EXPECT_EQ(beside, std::vector<std::string>{"lumivane"});
    }

    TestSupport::TempDir dir;
    std::string tool;
    std::string original;
    std::string signedCopy;
};

TEST_F(RelayUpdateTest, VersionTriples) {
    using RelayUpdate::versionTriple;
    EXPECT_EQ(versionTriple("1.2.0"), std::make_tuple(1u, 2u, 0u));
    EXPECT_GT(versionTriple("1.10.0"), versionTriple("1.9.9"));
    EXPECT_GT(versionTriple("1.3"), versionTriple("1.2.0"));
    EXPECT_EQ(versionTriple(""), std::make_tuple(0u, 0u, 0u));
    EXPECT_EQ(versionTriple("..2..3.4.5"), std::make_tuple(2u, 3u, 4u));
    EXPECT_EQ(versionTriple("1.x.3"), std::make_tuple(1u, 0u, 3u));
    EXPECT_EQ(versionTriple("99999999999999999999.1"), std::make_tuple(0u, 1u, 0u));
}

TEST_F(RelayUpdateTest, RestartArguments) {
    // The override goes, the token stays, the port is the bound one.
    EXPECT_EQ(
        RelayUpdate::restartArguments({"serve", "--port", "0", "--token", "t", "--version-override", "1.0.0"}, 40123),
        (std::vector<std::string>{"relay", "serve", "--token", "t", "--port", "40123"}));
    EXPECT_EQ(RelayUpdate::restartArguments({"serve", "--token-file", "/k", "--port", "1", "--port", "2"}, 9),
              (std::vector<std::string>{"relay", "serve", "--token-file", "/k", "--port", "9"}));
}

TEST_F(RelayUpdateTest, ASignedNewerProgramReplacesTheRelayInPlace) {
    prepare();
    if (IsSkipped() || HasFatalFailure()) return;
    auto relay = startRelay();
    const pid_t pid = relay->pid();
    const uint16_t port = relay->port();
    auto connection = RelayClient::connectEnsuringCurrent("127.0.0.1", port, token, "default", signedCopy, 5);
    ASSERT_TRUE(connection) << connection.error().text << relay->errorOutput();
    EXPECT_EQ(connection->updatedTo, "1.2.0");
    EXPECT_EQ(connection->relayVersion, "1.2.0");
    EXPECT_EQ(connection->updateFailure, std::nullopt);
    // The stream runs from the new program.
    EXPECT_FALSE(TestSupport::Wire::readLine(connection->fd.get()).empty());
    connection->fd.reset();

    // Same process, the new program, the same token (hidden again from its visible arguments),
    // the port it had, no override.
    EXPECT_EQ(relay->pid(), pid);
    EXPECT_TRUE(relay->running());
    EXPECT_EQ(relay->commandLine(),
              (std::vector<std::string>{program(), "relay", "serve", "--token", std::string(token.size(), 'x'),
                                        "--port", std::to_string(port)}));
    EXPECT_TRUE(TestSupport::readFile(program()) == TestSupport::readFile(signedCopy));
    // The staging folder and the kept previous program are gone once the new image runs.
    EXPECT_TRUE(
        TestSupport::eventually([&] { return std::distance(fs::directory_iterator(dir.file("install")), {}) == 1; }));

    // Now at 1.2.0, the same offer is a downgrade.
    EXPECT_EQ(offerBytes(port, TestSupport::readFile(signedCopy), "1.2.0", 1, "00"),
              refusal("downgrade refused (running 1.2.0, offered 1.2.0)"));
}

TEST_F(RelayUpdateTest, RefusedOffersChangeNothing) {
    prepare();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string bytes = TestSupport::readFile(signedCopy);
    std::string tampered = bytes;
    tampered[tampered.size() / 2] ^= 0x01;
    const std::string unsignedCopy = TestSupport::readFile(tool);
    const std::string stranger = TestSupport::readFile(offer("stranger", tool, "stranger"));
    TestSupport::writeFile(dir.file("data"), "not a program, but signed\n");
    const std::string signedData = TestSupport::readFile(offer("data", dir.file("data")));
    const int64_t tooLarge = 64 * 1024 * 1024 + 1;

    auto relay = startRelay();
    const std::string taken = "{\"ok\":true}\n";
    const struct {
        const char* name;
        const std::string& bytes;
        std::string version;
        int64_t size;
        std::string sha256;
        std::string replies;
        bool cutShort = false;
    } cases[] = {
        {"tampered", tampered, "1.2.0", int64_t(tampered.size()), sha256Hex(tampered),
         taken + refusal("signature rejected")},
        {"unsigned", unsignedCopy, "1.2.0", int64_t(unsignedCopy.size()), sha256Hex(unsignedCopy),
         taken + refusal("signature rejected")},
        {"another signer", stranger, "1.2.0", int64_t(stranger.size()), sha256Hex(stranger),
         taken + refusal("signature rejected")},
        {"an older version", bytes, "0.9.0", int64_t(bytes.size()), sha256Hex(bytes),
         refusal("downgrade refused (running 1.0.0, offered 0.9.0)")},
        {"no version", bytes, "", int64_t(bytes.size()), sha256Hex(bytes),
         refusal("downgrade refused (running 1.0.0, offered )")},
        {"a version with letters", bytes, "1.2.0b", int64_t(bytes.size()), sha256Hex(bytes),
         refusal("malformed update")},
        {"size 0", bytes, "1.2.0", 0, sha256Hex(bytes), refusal("malformed update")},
        {"one byte over 64 MiB", bytes, "1.2.0", tooLarge, sha256Hex(bytes), refusal("malformed update")},
        {"another hash", bytes, "1.2.0", int64_t(bytes.size()), sha256Hex("x"), taken + refusal("sha256 mismatch")},
        {"a cut transfer", bytes, "1.2.0", int64_t(bytes.size()), sha256Hex(bytes),
         taken + refusal("update transfer interrupted"), true},
        // The signature covers the bytes, not the version claimed for them.
        {"a version the program does not report", bytes, "1.3.0", int64_t(bytes.size()), sha256Hex(bytes),
         taken + refusal("version mismatch")},
        {"a signed file that is no program", signedData, "1.3.0", int64_t(signedData.size()), sha256Hex(signedData),
         taken + refusal("version mismatch")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offerBytes(relay->port(), c.bytes, c.version, c.size, c.sha256, c.cutShort), c.replies);
        expectUntouched();
        EXPECT_TRUE(relay->running());
    }
    // A hash in capitals is the same hash: this one fails later, at the signature.
    std::string upper = sha256Hex(unsignedCopy);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(offerBytes(relay->port(), unsignedCopy, "1.2.0", int64_t(unsignedCopy.size()), upper),
              "{\"ok\":true}\n" + refusal("signature rejected"));

    // Without a trusted key, or with one that others may change, nothing is accepted.
    fs::remove(signerKey());
    EXPECT_EQ(offerBytes(relay->port(), bytes, "1.2.0", int64_t(bytes.size()), sha256Hex(bytes)),
              "{\"ok\":true}\n" + refusal("signature rejected"));
    trust("signer");
    fs::permissions(signerKey(), fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(offerBytes(relay->port(), bytes, "1.2.0", int64_t(bytes.size()), sha256Hex(bytes)),
              "{\"ok\":true}\n" + refusal("signature rejected"));
    expectUntouched();

    // Through the client, a refused update still leaves a working stream of the old relay.
    auto connection = RelayClient::connectEnsuringCurrent("127.0.0.1", relay->port(), token, "default",
                                                          offer("stranger2", tool, "stranger"), 5);
    ASSERT_TRUE(connection) << connection.error().text;
    EXPECT_EQ(connection->updateFailure, "signature rejected");
    EXPECT_EQ(connection->relayVersion, "1.0.0");
    connection->fd.reset();
    expectUntouched();
}

TEST_F(RelayUpdateTest, ARelayWithoutATokenTakesNoUpdate) {
    prepare();
    if (IsSkipped() || HasFatalFailure()) return;
    auto relay = startRelay({"--no-auth"});
    const std::string bytes = TestSupport::readFile(signedCopy);
    EXPECT_EQ(offerBytes(relay->port(), bytes, "1.2.0", int64_t(bytes.size()), sha256Hex(bytes)),
              refusal("update requires a relay started with --token"));
    expectUntouched();
}

TEST_F(RelayUpdateTest, AProgramThatCannotStartPutsThePreviousOneBack) {
    prepare();
    if (IsSkipped() || HasFatalFailure()) return;
    // A signed script that answers the version check and then loses its interpreter, so that
    // starting it in place of the relay fails.
    fs::create_symlink("/bin/sh", dir.file("interpreter"));
    TestSupport::writeFile(dir.file("script"),
                           "#!" + dir.file("interpreter") +
                               "\n"
                               "if [ \"$1 $2\" = \"relay --version\" ]; then rm -f '" +
                               dir.file("interpreter") +
                               "'; "
                               "echo 'lumivane-relay 1.2.0'; fi\n"
                               "exit 0\n",
                           0755);
    const std::string bytes = TestSupport::readFile(offer("script", dir.file("script")));
    auto relay = startRelay();
    EXPECT_EQ(offerBytes(relay->port(), bytes, "1.2.0", int64_t(bytes.size()), sha256Hex(bytes)),
              "{\"ok\":true}\n{\"ok\":true,\"updated\":\"1.2.0\"}\n");
    EXPECT_EQ(relay->waitExit(std::chrono::seconds(10)), 1);
    expectUntouched();
}

}  // namespace

}  // namespace relay_update_test

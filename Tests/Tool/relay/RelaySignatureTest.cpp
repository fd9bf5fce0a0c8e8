// The check of an uploaded relay program against the trusted signer key: each way a program or
// a key is refused has its own kind, and the words for the log name no key or program bytes.
// Keys are made with openssl and programs signed with scripts/sign-relay.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "../../LogBridge/JournalFiles.hpp"
#include "Support/TestSupport.hpp"
#include "relay/RelaySignature.hpp"

namespace relay_signature_test {

namespace {

namespace fs = std::filesystem;
using Kind = RelaySignature::Error::Kind;
using TestSupport::TempDir;

// Runs a program signed by scripts/sign-relay through RelaySignature::verify, once with the
// matching key and then with one thing wrong at a time. SetUp makes two Ed25519 key pairs and a
// small unsigned program in a temporary folder, and signedWith turns that program into a signed
// copy for either key. The test needs both key pairs because a valid signature from the other one
// must still be refused.
class RelaySignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here returns from SetUp and keeps the test body from running, so nothing below
        // needs to check for openssl again.
        if (::access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "openssl is not installed (scripts/setup installs it)";
        for (const std::string key : {"signer", "stranger"}) {
            run({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", dir.file(key + ".pem")});
            run({"/usr/bin/openssl", "pkey", "-in", dir.file(key + ".pem"), "-pubout", "-out", dir.file(key + ".pub")});
            // Sets exactly 0600 whatever the umask: with umask 002 the file could be
            // group-writable, and verify would refuse it as unsafeKey before the case under test
            // was reached.
            fs::permissions(dir.file(key + ".pub"), fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace);
        }
        TestSupport::writeFile(dir.file("program"), "#!/bin/sh\necho relay\n");
    }

    // A failed ASSERT leaves only this function, not its caller, so a caller that depends on the
    // command's result has to check HasFatalFailure() itself.
    static void run(const std::vector<std::string>& argv) {
        const auto result = JournalFiles::run(argv);
        ASSERT_EQ(result.status, 0) << argv[0] << ": " << result.err;
    }

    // The program's bytes signed with `key`.
    std::string signedWith(const std::string& key) {
        // Each key gets its own output file, so the second signing does not overwrite the first.
        const std::string out = dir.file("program." + key);
        run({std::string(LUMIVANE_FAKES_DIR) + "/../../scripts/sign-relay", dir.file(key + ".pem"), dir.file("program"),
             out});
        return TestSupport::readFile(out);
    }

    TempDir dir;
};

TEST_F(RelaySignatureTest, OnlyAProgramSignedWithTheTrustedKeyPassesAndEachRefusalSaysWhy) {
    const std::string good = signedWith("signer");
    // Without a signed program, the index into `tampered` below could be past its end.
    if (HasFatalFailure()) return;
    const std::string stranger = signedWith("stranger");
    std::string tampered = good;
    // Flips one bit of the script's first line and keeps the length, so the signature is still
    // found and the refusal is mismatch, not noSignature.
    tampered[2] ^= 0x01;
    const std::string key = dir.file("signer.pub");
    EXPECT_TRUE(RelaySignature::verify(good, key));

    const std::string missing = dir.file("absent.pub");
    const std::string writable = dir.file("writable.pub");
    fs::copy_file(key, writable);
    fs::permissions(writable, fs::perms::group_write, fs::perm_options::add);
    const std::string garbage = dir.file("garbage.pub");
    // Mode 0600 here and for the large file rules out the permission refusal, leaving the contents
    // or the size as the reason.
    TestSupport::writeFile(garbage, "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n", 0600);
    const std::string large = dir.file("large.pub");
    TestSupport::writeFile(large, std::string(16385, 'k'), 0600);
    const std::string rsa = dir.file("rsa.pub");
    // A well-formed public key of another algorithm, unlike the garbage file; 1024 bits keeps its
    // generation quick.
    run({"/usr/bin/openssl", "genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
         dir.file("rsa.pem")});
    run({"/usr/bin/openssl", "pkey", "-in", dir.file("rsa.pem"), "-pubout", "-out", rsa});
    fs::permissions(rsa, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);

    const struct {
        const char* name;
        std::string program;
        std::string keyPath;
        Kind kind;
        std::string text;
    } refused[] = {
        {"unsigned", TestSupport::readFile(dir.file("program")), key, Kind::noSignature,
         "the program carries no signature"},
        {"shorter than a trailer", "LVRELAY1", key, Kind::noSignature, "the program carries no signature"},
        {"tampered", tampered, key, Kind::mismatch, "the signature does not match the signer key"},
        {"another signer", stranger, key, Kind::mismatch, "the signature does not match the signer key"},
        {"no key file", good, missing, Kind::noKey, "no signer key at " + missing + " (No such file or directory)"},
        {"a folder for a key", good, dir.path(), Kind::unsafeKey, "the signer key is not a file"},
        {"a key others may change", good, writable, Kind::unsafeKey, "the signer key is writable by others"},
        {"a key file too large", good, large, Kind::unsafeKey, "the signer key file is too large"},
        {"no key in the file", good, garbage, Kind::badKey, "the signer key is not an Ed25519 public key in PEM form"},
        {"an RSA key", good, rsa, Kind::badKey, "the signer key is not an Ed25519 public key in PEM form"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Compares kind and text together, so a changed log message fails too.
        EXPECT_EQ(RelaySignature::verify(c.program, c.keyPath), std::unexpected(RelaySignature::Error{c.kind, c.text}));
    }
}

}  // namespace

}  // namespace relay_signature_test

// ctest-labels: threaded
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "instance/InstanceKey.hpp"
#include "Platform/HexText.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"

namespace instance_key_test {

namespace {

using TestSupport::TempDir;

const std::string zeroText = "lvk1" + std::string(64, '0');
// Two digits for each of the bytes 0x00 to 0x1f in rising order. No two bytes are equal, so a
// swapped, shifted or dropped byte shows in a comparison.
const std::string countingHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Must stay in step with countingHex, which spells the same bytes: index 10 holds 10 and is
// written 0a, index 31 holds 31 and is written 1f. The indexes stay below 256, so the cast loses
// nothing.
InstanceKey countingKey() {
    InstanceKey key;
    for (size_t i = 0; i < key.secret.size(); ++i) key.secret[i] = static_cast<uint8_t>(i);
    return key;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
// file with st_mode 0100600 gives 0600. stat follows symbolic links, so a link gives its target's
// mode. When stat fails, the path is reported and the zeroed status gives 0.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string hex(std::span<const uint8_t> bytes) { return HexText::lowerDigits(bytes); }

// Each row pairs an input with the digits of the secret it must give, or with nothing when it must
// be refused. The rows show that white space is trimmed at the ends but refused inside, that the
// digits may be in either case while the prefix may not, and that 63 or 65 digits are both
// refused.
TEST(InstanceKeyTest, ParsesTextForms) {
    const struct {
        std::string text;
        std::optional<std::string> secretHex;
    } cases[] = {
        {zeroText, std::string(64, '0')},
        {"lvk1" + countingHex, countingHex},
        {" \t\n lvk1" + countingHex + "\r\n\t ", countingHex},
        {"\u00A0lvk1" + countingHex + "\u3000", countingHex},  // Unicode white space trims too
        {"lvk1000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", countingHex},
        {"LVK1" + countingHex, std::nullopt},
        {"lvk1" + countingHex.substr(0, 63), std::nullopt},
        {"lvk1" + countingHex + "0", std::nullopt},
        {"lvk1" + countingHex.substr(0, 62) + "g0", std::nullopt},
        {"lvk1" + countingHex.substr(0, 30) + " " + countingHex.substr(31), std::nullopt},
        {"lvk1" + countingHex.substr(0, 62) + "\xC3\xA9", std::nullopt},  // 64 bytes, not 64 digits
        {"", std::nullopt},
        {"key", std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the input to a failure's report, as the expectations in the loop do not name the
        // row.
        SCOPED_TRACE(c.text);
        const auto key = InstanceKey::parse(c.text);
        // Once this holds, a parsed key implies an expected secret, which makes the dereference of
        // secretHex below valid. A mismatch ends the test here, so later rows do not run.
        ASSERT_EQ(key.has_value(), c.secretHex.has_value());
        if (key) {
            EXPECT_EQ(hex(key->secret), *c.secretHex);
        }
    }
}

TEST(InstanceKeyTest, TextFormRoundTrips) {
    EXPECT_EQ(InstanceKey{}.text(), zeroText);
    const InstanceKey key = countingKey();
    EXPECT_EQ(key.text(), "lvk1" + countingHex);
    // An empty optional never equals a key, so this comparison fails both for a refused text and
    // for one that parses to other bytes.
    EXPECT_EQ(InstanceKey::parse(key.text()), key);
}

TEST(InstanceKeyTest, PreSharedKeyIsHkdfSha256WithTheSharedLabel) {
    // Expected values computed independently with `openssl kdf ... HKDF`.
    EXPECT_EQ(hex(preSharedKey(InstanceKey{})), "e98d82adce81b6530ecf0613966173bb8481f85130eef756721173009b433a65");
    // A secret whose bytes all differ makes the result depend on their order, which a secret of
    // equal bytes could not show.
    EXPECT_EQ(hex(preSharedKey(countingKey())), "327e26b00fb63485be9862a4e7021ba70a73e901b36e5773b87a8344d3df8eff");
    // Pins the lengths of the two constants. Counting a terminating null would give 32 and 18
    // instead.
    EXPECT_EQ(InstanceKey::pskLabel.size(), 31u);
    EXPECT_EQ(InstanceKey::pskIdentity.size(), 17u);
}

TEST(InstanceKeyTest, FileLocation) {
    TempDir dir;
    // The data folder is set through ScopedEnv and not through the maps below, so fileURL has to
    // find it outside its argument; the variable that names a key file comes from the argument.
    TestSupport::ScopedEnv data("XDG_DATA_HOME", dir.path());
    const std::string fallback = dir.path() + "/Lumivane/instance.key";
    const struct {
        std::map<std::string, std::string> environment;
        std::string expected;
    } cases[] = {
        {{}, fallback},
        {{{"LUMIVANE_INSTANCE_KEY_FILE", ""}}, fallback},
        {{{"LUMIVANE_INSTANCE_KEY_FILE", "/srv/keys/k"}}, "/srv/keys/k"},
        {{{"LUMIVANE_INSTANCE_KEY_FILE", "relative/k"}}, "relative/k"},
    };
    // A path that is named comes back exactly as given: the relative one is not resolved against
    // any folder.
    for (const auto& c : cases) EXPECT_EQ(InstanceKey::fileURL(c.environment), c.expected);
}

TEST(InstanceKeyTest, CreatesOwnerOnlyFileOnceAndReusesIt) {
    TempDir dir;
    const std::string path = dir.path() + "/deeper/Lumivane/instance.key";
    // A mode other than 0700, so that the check further down can tell a folder left alone from one
    // that was tightened like the new folders.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0751), 0);
    const mode_t folderMode = modeOf(dir.path());
    // load makes nothing: for a path whose folders do not exist yet it answers noKey with that
    // path. loadOrCreate below then makes both folders and the file.
    EXPECT_EQ(InstanceKey::load(path), std::unexpected(InstanceError::noKey(path)));

    const auto created = InstanceKey::loadOrCreate(path);
    ASSERT_TRUE(created.has_value());
    EXPECT_NE(created->secret, InstanceKey{}.secret);
    const std::string contents = TestSupport::readFile(path);
    EXPECT_EQ(contents, created->text() + "\n");
    // 4 characters for lvk1, 64 digits and the newline make 69.
    EXPECT_EQ(contents.size(), 69u);
    EXPECT_EQ(modeOf(path), 0600u);
    // The folders it made are this user's only; the one that stood is left as it was.
    EXPECT_EQ(modeOf(dir.path() + "/deeper/Lumivane"), 0700u);
    EXPECT_EQ(modeOf(dir.path() + "/deeper"), 0700u);
    EXPECT_EQ(modeOf(dir.path()), folderMode);

    EXPECT_EQ(InstanceKey::load(path), *created);
    // With the file in place, the same call reads it and answers the same key. A second random
    // secret here would lock out whoever holds the first.
    const auto again = InstanceKey::loadOrCreate(path);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *created);

    // No temporary file is left beside the key.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/deeper/Lumivane"))
        names.push_back(entry.path().filename().string());
    // Comparing the whole listing catches a leftover under any name, so the test need not know how
    // a temporary file is called.
    EXPECT_EQ(names, std::vector<std::string>{"instance.key"});
}

TEST(InstanceKeyTest, ADamagedFileIsInvalidKeyAndNeverReplaced) {
    TempDir dir;
    const std::string damaged = dir.file("damaged.key");
    // Mode 0600 gets the file past the check for access by other users, so the refusal below can
    // come only from its contents.
    TestSupport::writeFile(damaged, "hello\n", 0600);
    EXPECT_EQ(InstanceKey::load(damaged), std::unexpected(InstanceError::invalidKey()));
    // A file that exists but does not parse ends in an error here, whereas a missing one leads to
    // creation. The contents and mode read back below show that nothing was rewritten.
    const auto created = InstanceKey::loadOrCreate(damaged);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(message(created.error()), "not a Lumivane key");
    EXPECT_EQ(TestSupport::readFile(damaged), "hello\n");
    EXPECT_EQ(modeOf(damaged), 0600u);
}

// What stands at the key's path is read only when it is a regular file of this user's, closed to
// everyone else and of a key's size. Anything else is refused at once, without blocking (a FIFO
// nobody writes) or reading without end (/dev/zero), saying why and what to do, and is left as
// it was: neither repaired nor replaced by a new key.
TEST(InstanceKeyTest, OnlyAPrivateRegularFileOfThisUsersIsRead) {
    TempDir dir;
    // Stands before the first load, so that it gathers the log lines of every load below for the
    // search at the end.
    SystemLog::Recorder log;
    const std::string keyText = countingKey().text() + "\n";
    // chmod sets the mode exactly, whereas a mode given when a file is made is cut by the umask.
    // Returning the path lets a row of the table make its own file in place.
    const auto keyFile = [&](const std::string& name, mode_t mode) {
        TestSupport::writeFile(dir.file(name), keyText, 0600);
        EXPECT_EQ(::chmod(dir.file(name).c_str(), mode), 0);
        return dir.file(name);
    };
    const std::string fifo = dir.file("fifo.key");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir.file("large.key");
    // 69 bytes of key text and 5000 spaces give the 5069 bytes named in the refusal. Trimmed, the
    // text would be a valid key, so the size alone is what refuses it.
    TestSupport::writeFile(large, keyText + std::string(5000, ' '), 0600);
    const std::string folder = dir.file("folder.key");
    std::filesystem::create_directory(folder);
    const std::string socketPath = dir.file("socket.key");
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, 108 bytes on Linux. The strict comparison leaves room for
    // the terminating null, which copy does not write and the zeroed address supplies.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // bind alone makes the socket's file; nobody has to listen on it for this test.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string linkToZero = dir.file("zero-link.key");
    std::filesystem::create_symlink("/dev/zero", linkToZero);
    const std::string linkToKey = dir.file("key-link.key");
    std::filesystem::create_symlink(keyFile("linked.key", 0600), linkToKey);

    const std::string removeIt = " Remove it, so that a new key is made.";
    const std::string notAFile = ", not a file: a key is read only from a regular file. ";
    // Advice for the kinds that may simply be removed. The rows that end at /dev/zero spell out
    // other advice, which does not tell the user to remove a device.
    const std::string nameAnother =
        "Remove it, so that a new key is made, or name the key file in LUMIVANE_INSTANCE_KEY_FILE.";
    const struct {
        std::string path;
        std::optional<std::string> refusal;  // none: the key is read
    } cases[] = {
        {keyFile("private.key", 0600), std::nullopt},
        {keyFile("owner-read.key", 0400), std::nullopt},
        {linkToKey, std::nullopt},  // a link the user made leads to a file that passes the checks
        {keyFile("open.key", 0644), dir.file("open.key") +
                                        " is open to other users (mode 0644), as a key file must "
                                        "not be. Run `chmod 600 " +
                                        dir.file("open.key") +
                                        "` if nobody else can have read "
                                        "it; else remove it, so that a new key is made."},
        {keyFile("group.key", 0640), dir.file("group.key") +
                                         " is open to other users (mode 0640), as a key file "
                                         "must not be. Run `chmod 600 " +
                                         dir.file("group.key") +
                                         "` if nobody else can "
                                         "have read it; else remove it, so that a new key is made."},
        {fifo, fifo + " is a FIFO (named pipe)" + notAFile + nameAnother},
        {folder, folder + " is a directory" + notAFile + nameAnother},
        {socketPath, socketPath + " is a socket" + notAFile + nameAnother},
        {"/dev/zero", "/dev/zero is a character device" + notAFile +
                          "Name the key file in LUMIVANE_INSTANCE_KEY_FILE, "
                          "or leave that empty."},
        {linkToZero, linkToZero + " is a character device" + notAFile +
                         "Name the key file in "
                         "LUMIVANE_INSTANCE_KEY_FILE, or leave that empty."},
        {large, large + " holds 5069 bytes, far more than a key file." + removeIt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        struct stat before {};
        // lstat looks at a link itself, not at its target, so a link replaced by a new file would
        // show in the comparison below.
        ASSERT_EQ(::lstat(c.path.c_str(), &before), 0);
        // Both arms of the conditional need one type, hence the expected type written out twice.
        const auto expected = c.refusal ? std::expected<InstanceKey, InstanceError>(
                                              std::unexpected(InstanceError::keyFile(*c.refusal)))
                                        : std::expected<InstanceKey, InstanceError>(countingKey());
        EXPECT_EQ(InstanceKey::load(c.path), expected);
        // Must agree with load for each row: the same refusal, or the key that is already there
        // and not a new one.
        const auto created = InstanceKey::loadOrCreate(c.path);
        if (c.refusal) {
            ASSERT_FALSE(created.has_value());
            EXPECT_EQ(message(created.error()), *c.refusal);
        } else {
            EXPECT_EQ(created, countingKey());
        }
        struct stat after {};
        ASSERT_EQ(::lstat(c.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // A new file renamed over the path could carry the same mode, but it would have another
        // inode number.
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    ::close(listening);
    // The secret never reaches the log.
    for (const auto& entry : log.entries()) EXPECT_EQ(entry.message.find(countingHex), std::string::npos);
}

TEST(InstanceKeyTest, AnotherUsersKeyFileIsRefused) {
    TempDir dir;
    const std::string path = dir.file("theirs.key");
    TestSupport::writeFile(path, countingKey().text() + "\n", 0600);
    // nobody's uid: only root can hand a file over.
    if (::chown(path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "this user cannot give a file to another";
    // When the test runs as uid 65534, the chown above hands the file to its own user and nothing
    // is foreign about it.
    if (::geteuid() == 65534) GTEST_SKIP() << "the test runs as nobody";
    const auto refusal = InstanceError::keyFile(
        path + " belongs to another user (uid 65534), so it cannot hold this user's key. Remove it, so that a new key "
               "is made.");
    EXPECT_EQ(InstanceKey::load(path), std::unexpected(refusal));
    const auto created = InstanceKey::loadOrCreate(path);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(message(created.error()), refusal.text);
}

TEST(InstanceKeyTest, CreationFailures) {
    TempDir dir;
    // The key's folder cannot be made: the system's own error, not an instance error.
    TestSupport::writeFile(dir.file("plain"), "x");
    // The path leads through a regular file, so no folder can be made below it, whatever the
    // user's rights.
    const auto noFolder = InstanceKey::loadOrCreate(dir.file("plain") + "/Lumivane/instance.key");
    ASSERT_FALSE(noFolder.has_value());
    EXPECT_TRUE(std::holds_alternative<std::filesystem::filesystem_error>(noFolder.error()));

    // The folder exists but takes no files: keyFile naming the final path, not the temporary one.
    const auto noFile = InstanceKey::loadOrCreate("/proc/self/instance.key");
    ASSERT_FALSE(noFile.has_value());
    // The error is a variant. get_if gives null when it holds the other alternative, and the
    // assertion on the next line stops the test before the pointer is used.
    const auto* error = std::get_if<InstanceError>(&noFile.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, InstanceError::Kind::keyFile);
    // Only the start is compared, as what follows the colon is not fixed by this test.
    EXPECT_TRUE(error->text.starts_with("cannot create /proc/self/instance.key: ")) << error->text;
}

TEST(InstanceKeyTest, RacingCreatorsAgreeOnOneKey) {
    TempDir dir;
    const std::string path = dir.path() + "/Lumivane/instance.key";
    constexpr int count = 8;
    // One slot for each thread. No two threads write the same element and the vector is not
    // resized meanwhile, so no lock is needed.
    std::vector<std::optional<InstanceKey>> keys(count);
    {
        // The jthread destructors join at the end of this block, so all slots are written before
        // they are read below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                // The folder does not exist either, so the eight callers race to make it as well
                // as the key.
                auto key = InstanceKey::loadOrCreate(path);
                if (key) keys[i] = *key;
            });
    }
    std::set<std::string> texts;
    for (const auto& key : keys) {
        ASSERT_TRUE(key.has_value());
        texts.insert(key->text());
    }
    // Equal texts collapse in the set: one entry means that all eight callers got the same key.
    // The load below shows that it is also the one in the file.
    EXPECT_EQ(texts.size(), 1u);
    EXPECT_EQ(InstanceKey::load(path), *keys[0]);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() + "/Lumivane"),
                            std::filesystem::directory_iterator{}),
              1);
}

// Equality covers the text as well as the kind: two noKey errors for different paths differ, which
// lets the other tests compare whole errors.
TEST(InstanceKeyTest, ErrorsCompareByKindAndTextAndShowThemselves) {
    EXPECT_NE(InstanceError::noKey("/a"), InstanceError::noKey("/b"));
    EXPECT_EQ(InstanceError::noKey("/a"), InstanceError::noKey("/a"));
    EXPECT_EQ(InstanceError::wrongKey(), InstanceError::wrongKey());
    EXPECT_NE(InstanceError::timeout(), InstanceError::closed());
    // Log lines name the kind as in code; a user's message says it in words, on one line.
    const struct {
        InstanceError error;
        std::string shown;
        std::string message;
    } cases[] = {
        {InstanceError::timeout(), "timeout", "timed out"},
        {InstanceError::unsupportedVersion(), "unsupportedVersion", "it speaks another version of the protocol"},
        {InstanceError::invalidKey(), "invalidKey", "not a Lumivane key"},
        {InstanceError::wrongKey(), "wrongKey", "it holds another key"},
        {InstanceError::closed(), "closed", "the connection ended"},
        {InstanceError::noKey("/home/a/instance.key"), R"(noKey("/home/a/instance.key"))",
         "no key at /home/a/instance.key"},
        {InstanceError::keyFile("/k is open to other users."), R"(keyFile("/k is open to other users."))",
         "/k is open to other users."},
        {InstanceError::unreachable("Connection refused"), R"(unreachable("Connection refused"))",
         "out of reach: Connection refused"},
        {InstanceError::malformed("frame of 9 bytes"), R"(malformed("frame of 9 bytes"))",
         "unreadable data: frame of 9 bytes"},
        {InstanceError::listen("Address in use"), R"(listen("Address in use"))", "cannot listen: Address in use"},
        {InstanceError::refused(""), R"(refused(""))", "refused"},
        {InstanceError::refused("say \"no\"\\\n\t\x01"), R"(refused("say \"no\"\\\n\t\u{1}"))",
         R"(refused: say "no"\\\n\t\u{1})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.shown(), c.shown);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

}  // namespace

}  // namespace instance_key_test

/*
 * Runs a table of byte strings with known SHA-256 digests through both forms of the hash function,
 * the one that returns an expected and the one that throws, and compares their hex text.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Digest.hpp"

namespace digest_test {

// SHA-256 pads with at least one byte and an 8-byte length into blocks of 64: 56 + 9 = 65 spills
// into a second block, while 112 + 9 = 121 still fits in two.
TEST(DigestTest, Sha256KnownVectors) {
    // The FIPS 180-2 vectors (one block, two blocks after padding, several blocks), plus bytes a
    // C string would cut short and bytes with the high bit set.
    const struct {
        const char* name;
        std::string bytes;
        const char* hex;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"56 bytes: the padding takes a second block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"112 bytes",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"a zero byte inside", std::string("a\0b", 3),
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
        {"bytes above 0x7F", std::string(64, '\xff'),
         "8667e718294e9e0df1d30600ba3eeb201f764aad2dad72748643e4a285e1d1f7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hex = Digest::sha256Hex(c.bytes);
        // Stops here on failure, since reading *hex without a value would be undefined.
        ASSERT_TRUE(hex.has_value()) << hex.error().text;
        EXPECT_EQ(*hex, c.hex);
        EXPECT_EQ(Digest::sha256HexOrThrow(c.bytes), c.hex);
    }
}

}  // namespace digest_test

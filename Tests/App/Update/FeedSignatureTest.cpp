/*
 * Signs one small feed with a fresh key pair, then changes the bytes, the signature or the key in
 * turn, so that each refusal points at the input that was changed.
 */
#include <gtest/gtest.h>

#include "FeedSigner.hpp"
#include "Update/FeedSignature.hpp"

namespace feed_signature_test {

namespace {

TEST(FeedSignatureTest, AcceptsOnlyTheSignerKeysSignatureOfTheExactBytes) {
    FeedSigner signer, stranger;
    const std::string feed = R"({"items":[]})";
    const std::string signature = signer.sign(feed);
    EXPECT_TRUE(FeedSignature::verify(feed, signature, signer.publicKey()));
    // White space around either text must not matter; sign() itself already ends its text with a
    // line feed.
    EXPECT_TRUE(FeedSignature::verify(feed, "  " + signature + "\r\n", " " + signer.publicKey() + "\n"));

    EXPECT_FALSE(FeedSignature::verify(feed + " ", signature, signer.publicKey())) << "one byte more";
    EXPECT_FALSE(FeedSignature::verify(feed, stranger.sign(feed), signer.publicKey())) << "a foreign key's signature";
    EXPECT_FALSE(FeedSignature::verify(feed, signature, stranger.publicKey()));
    EXPECT_FALSE(FeedSignature::verify(feed, "", signer.publicKey())) << "no signature";
    EXPECT_FALSE(FeedSignature::verify(feed, "not base64 at all!", signer.publicKey()));
    // 40 Base64 characters decode to 30 bytes, well-formed text but less than the 64 bytes of an
    // Ed25519 signature.
    std::string truncated = signature.substr(0, 40);
    EXPECT_FALSE(FeedSignature::verify(feed, truncated, signer.publicKey()));
    EXPECT_FALSE(FeedSignature::verify(feed, signature, "")) << "no signer key";

    EXPECT_TRUE(FeedSignature::decodeSignerKey(signer.publicKey()));
    EXPECT_FALSE(FeedSignature::decodeSignerKey("AAAA")) << "3 bytes are no key";
    EXPECT_FALSE(FeedSignature::decodeSignerKey("@@@@"));
}

}  // namespace

}  // namespace feed_signature_test

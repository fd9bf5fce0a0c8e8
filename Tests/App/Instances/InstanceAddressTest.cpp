/*
 * Checks how typed text becomes a host and port, how that pair is written as text and JSON and
 * read back, and how it serves as one of two kinds of instance identity. Parsing is the strict way
 * in: it trims outer spaces and tabs, wants a port from 1 to 65535 and refuses doubtful hosts.
 * JSON decoding checks types and the 16-bit range only, so it accepts values that parsing refuses.
 * Origins build on the address and compare by exact text, without resolving names. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Instances/InstanceAddress.hpp"
#include "Instances/InstanceOrigin.hpp"

namespace instance_address_test {

namespace {

using Address = std::optional<InstanceAddress>;

TEST(InstanceAddressTest, ParseReadsWhatPeopleTypeAndRefusesTheRest) {
    struct Case {
        const char* text;
        Address expected;
    };
    // The pairs mark the edges of each rule. Port 65535 is read and 65536 is not; "+80" gives 80
    // while "-0" is refused although its value would be zero; spaces around the whole text go, but
    // one between the colon and the port makes it invalid. Brackets are removed from the stored
    // host, and the host inside them must still be non-empty and not start with a dash.
    const Case cases[] = {
        {"10.0.0.7:4000", InstanceAddress{"10.0.0.7", 4000}},
        {"  10.0.0.7:4000 ", InstanceAddress{"10.0.0.7", 4000}},
        {"\t10.0.0.7:4000\t", InstanceAddress{"10.0.0.7", 4000}},
        {"[fe80::1]:4000", InstanceAddress{"fe80::1", 4000}},
        {"Studio.Local:65535", InstanceAddress{"Studio.Local", 65535}},  // case kept, nothing resolved
        {"my host:1", InstanceAddress{"my host", 1}},                    // inner spaces kept
        {"a:+80", InstanceAddress{"a", 80}},
        {"fe80::1:4000", std::nullopt},  // an IPv6 literal must be bracketed
        {"a:b:4000", std::nullopt},
        {"10.0.0.7:", std::nullopt},
        {"10.0.0.7:0", std::nullopt},
        {"10.0.0.7:65536", std::nullopt},
        {"10.0.0.7:4x", std::nullopt},
        {"10.0.0.7:-1", std::nullopt},
        {"10.0.0.7:-0", std::nullopt},
        {"10.0.0.7: 4000", std::nullopt},
        {":4000", std::nullopt},
        {"[]:4000", std::nullopt},
        {"-h:4000", std::nullopt},  // a flag is never a host
        {"[-h]:4000", std::nullopt},
        {"10.0.0.7", std::nullopt},
        {"", std::nullopt},
        {"a:4000\n", std::nullopt},  // a line break is not trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(InstanceAddress::parse(c.text), c.expected) << '"' << c.text << '"';
}

TEST(InstanceAddressTest, TextBracketsIPv6AndParsesBackToTheSameAddress) {
    EXPECT_EQ((InstanceAddress{"fe80::1", 4000}.text()), "[fe80::1]:4000");
    EXPECT_EQ((InstanceAddress{"10.0.0.7", 4000}.text()), "10.0.0.7:4000");
    // Every address parse can make comes back from its text, odd hosts included.
    for (const char* typed : {"10.0.0.7:4000", "[fe80::1%en0]:1", "[[a]]:2", "[ a ]:3", "[x]y:4", "a]:5", "[a:6",
                              "host name:7", "[\t]:8"}) {
        const auto address = InstanceAddress::parse(typed);
        if (!address) continue;  // only addresses parse made are promised to round-trip
        // Compares addresses, not spellings, so the written text may differ from what was typed as
        // long as it reads back to an equal host and port.
        EXPECT_EQ(InstanceAddress::parse(address->text()), address) << typed << " → " << address->text();
    }
}

TEST(InstanceAddressTest, JsonNeedsAHostTextAndASixteenBitPort) {
    const InstanceAddress address{"fe80::1", 4000};
    EXPECT_EQ(address.toJson().dump(), R"({"host":"fe80::1","port":4000})");
    EXPECT_EQ(InstanceAddress::fromJson(address.toJson()), address);
    // Decoding checks nothing beyond the types: a port 0 and an odd host still read.
    EXPECT_EQ(InstanceAddress::fromJson(Json::Value::parse(R"({"host":"","port":0})")), (InstanceAddress{"", 0}));
    // Each text is valid JSON with one thing wrong: a missing member, a wrong type, a port outside
    // 16 bits, or an array in place of an object. Cut down to 16 bits unchecked, 65536 would turn
    // into 0 and -1 into 65535, so the range has to be tested before narrowing.
    for (const char* bad :
         {R"({"host":"a"})", R"({"port":1})", R"({"host":"a","port":65536})", R"({"host":"a","port":-1})",
          R"({"host":1,"port":1})", R"({"host":"a","port":"1"})", R"(["a",1])"}) {
        // Parsed outside the expectation, so that only the decoding step can supply the exception
        // the test waits for.
        const auto json = Json::Value::parse(bad);
        EXPECT_THROW(InstanceAddress::fromJson(json), Json::DecodeFailure) << bad;
    }
}

TEST(InstanceOriginTest, FoundAndAddressOriginsAreDistinctIdentities) {
    const auto found = InstanceOrigin::found("studio");
    const auto address = InstanceOrigin::address({"10.0.0.7", 4000});
    EXPECT_EQ(found.logText(), "name=studio via=bonjour");
    EXPECT_EQ(address.logText(), "address=10.0.0.7:4000 via=address");
    EXPECT_EQ(InstanceOrigin::address({"fe80::1", 9}).logText(), "address=[fe80::1]:9 via=address");

    EXPECT_EQ(found, InstanceOrigin::found("studio"));
    EXPECT_NE(found, InstanceOrigin::found("Studio"));  // exact text
    EXPECT_NE(address, InstanceOrigin::address({"10.0.0.7", 4001}));
    EXPECT_NE(address, InstanceOrigin::address({"10.0.0.07", 4000}));  // host text, not resolved
    // A service named like an address is still another origin.
    EXPECT_NE(InstanceOrigin::found("10.0.0.7:4000"), address);

    // Five origins go in and three stay: "studio" and the address each appear twice, and the
    // service named like the address counts on its own. This needs equal origins to hash equally.
    std::unordered_set<InstanceOrigin> set{found, address, InstanceOrigin::found("studio"),
                                           InstanceOrigin::address({"10.0.0.7", 4000}),
                                           InstanceOrigin::found("10.0.0.7:4000")};
    EXPECT_EQ(set.size(), 3u);
    // Each accessor gives a pointer that is null when the origin is of the other kind, so the
    // pointer is asserted before it is dereferenced.
    ASSERT_NE(found.foundName(), nullptr);
    EXPECT_EQ(*found.foundName(), "studio");
    EXPECT_EQ(found.addressValue(), nullptr);
    ASSERT_NE(address.addressValue(), nullptr);
    EXPECT_EQ(address.addressValue()->port, 4000);
}

}  // namespace

}  // namespace instance_address_test

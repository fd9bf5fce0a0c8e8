/*
 * Checks how SourceRef picks a symbol from a device type string, what it reports for the Mac it
 * runs on, and how its values compare and hash. The tests share no state, and each builds its own
 * values.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "Platform/Machine.hpp"
#include "devices/SourceRef.hpp"

namespace source_ref_test {

namespace {

TEST(SourceRefTest, SymbolForDeviceType) {
    struct Case {
        std::string deviceType;
        std::string symbol;
    };
    // Matching ignores case and looks inside the text: "Stvx" gives appletv. "iPad for Mac" must
    // give ipad, so the iPad match wins over the Mac one. Empty text falls back to iphone.
    const std::vector<Case> cases{
        {"com.apple.CoreSimulator.SimDeviceType.iPad-Pro-11-inch-M4", "ipad"},
        {"IPAD mini", "ipad"},
        {"iPad for Mac", "ipad"},
        {"Apple Watch Series 9", "applewatch"},
        {"Apple Vision Pro", "vision.pro"},
        {"com.apple.CoreSimulator.SimDeviceType.Apple-TV-4K-3rd-generation-4K", "appletv"},
        {"Stvx", "appletv"},
        {"MacBook Pro", "laptopcomputer"},
        {"iPhone 15 Pro", "iphone"},
        {"", "iphone"},
    };
    for (const auto& c : cases) EXPECT_EQ(SourceRef::symbolForDeviceType(c.deviceType), c.symbol) << c.deviceType;
}

TEST(SourceRefTest, ThisMachine) {
    const SourceRef ref = SourceRef::thisMac();
    EXPECT_EQ(ref.kind, SourceRef::Kind::mac);
    EXPECT_EQ(ref.id, "mac");
    EXPECT_FALSE(ref.name.empty());
    EXPECT_EQ(ref.osVersion, Machine::osVersion());
    EXPECT_EQ(ref.udid, std::nullopt);
    EXPECT_EQ(ref.model, std::nullopt);
    EXPECT_TRUE(ref.streamable);
    EXPECT_EQ(ref.symbol, "laptopcomputer");
}

TEST(SourceRefTest, EqualityAndHashCoverEveryField) {
    const SourceRef base{
        SourceRef::Kind::device, "device:1", "iPhone", "iOS 18.2", "UDID", "iPhone 15", false, "iphone"};
    SourceRef streamable = base;
    streamable.streamable = true;
    SourceRef noModel = base;
    noModel.model.reset();
    EXPECT_NE(base, streamable);
    EXPECT_NE(base, noModel);
    EXPECT_EQ(base, SourceRef(base));
    // Four values go in, base twice. Three remain only if equal values hash alike and a changed
    // flag or model counts as different.
    const std::unordered_set<SourceRef> set{base, streamable, noModel, base};
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace

}  // namespace source_ref_test

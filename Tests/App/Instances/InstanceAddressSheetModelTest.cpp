// The address the sheet's two fields describe, and Add.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Instances/InstanceAddressSheetModel.hpp"

namespace instance_address_sheet_model_test {

TEST(InstanceAddressSheetModelTest, TheFieldsDescribeAnAddressOrNone) {
    struct Case {
        std::string host, port;
        std::optional<InstanceAddress> address;
    };
    const Case cases[] = {
        {"10.0.0.7", "", std::nullopt},
        {"10.0.0.7:9000", "", InstanceAddress{"10.0.0.7", 9000}},
        {"10.0.0.7", "9000", InstanceAddress{"10.0.0.7", 9000}},
        {"fe80::1", "9000", InstanceAddress{"fe80::1", 9000}},
        {"[fe80::1]", "9000", InstanceAddress{"fe80::1", 9000}},
        {"[fe80::1]:9000", "", InstanceAddress{"fe80::1", 9000}},
        {"fe80::1", "", std::nullopt},
        {" \t10.0.0.7\u00a0", "\t9000  ", InstanceAddress{"10.0.0.7", 9000}},
        {"studio.local", "+9000", InstanceAddress{"studio.local", 9000}},
        {"10.0.0.7", "0", std::nullopt},
        {"10.0.0.7", "70000", std::nullopt},
        {"10.0.0.7", "90 00", std::nullopt},
        {"a:b", "9000", std::nullopt},
        {"-flag", "9000", std::nullopt},
        {"", "9000", std::nullopt},
        {"10.0.0.7:9000", "80", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InstanceAddressSheetModel::address(c.host, c.port), c.address) << c.host << "|" << c.port;
}

TEST(InstanceAddressSheetModelTest, AddHandsOverTheAddressAndCloses) {
    std::vector<InstanceAddress> added;
    InstanceAddressSheetModel model([&](const InstanceAddress& address) { added.push_back(address); });
    QSignalSpy closes(&model, &InstanceAddressSheetModel::closeRequested);
    QSignalSpy changes(&model, &InstanceAddressSheetModel::fieldsChanged);
    // The same text is set twice on purpose: the second call must leave the count of change
    // signals at 1.
    model.setHost("fe80::1");
    model.setHost("fe80::1");
    EXPECT_EQ(changes.count(), 1) << "only a real change notifies";
    model.add();
    EXPECT_TRUE(added.empty()) << "no port yet: Add does nothing";
    EXPECT_EQ(closes.count(), 0);
    model.setPort("9000");
    ASSERT_TRUE(model.address());
    model.add();
    EXPECT_EQ(added, (std::vector<InstanceAddress>{{"fe80::1", 9000}}));
    EXPECT_EQ(closes.count(), 1);
    // The fields still describe a valid address here, so it is the earlier close that keeps this
    // second Add from handing it over again.
    model.add();
    EXPECT_EQ(added.size(), 1u) << "a closed sheet adds nothing more";

    InstanceAddressSheetModel cancelled([&](const InstanceAddress& address) { added.push_back(address); });
    QSignalSpy cancelCloses(&cancelled, &InstanceAddressSheetModel::closeRequested);
    // The host field alone holds a complete address, so Add would have had something to hand over.
    // `added` is shared with the first model, so a size still at 1 shows that cancelling passed
    // nothing on.
    cancelled.setHost("10.0.0.7:1");
    cancelled.cancel();
    EXPECT_EQ(cancelCloses.count(), 1);
    EXPECT_EQ(added.size(), 1u);
}

}  // namespace instance_address_sheet_model_test

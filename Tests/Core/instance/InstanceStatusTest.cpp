/*
 * Pins down how InstanceStatus describes an instance: the host app's name taken from a path, the
 * device worth showing, the JSON form and the values filled in at the start. The first three work
 * on fixed data. The last one compares with the live process and its parent, so it allows for time
 * passing and for the parent changing its folder. Optional fields run through all of it: absent
 * ones stay out of the JSON, while the required ones must be there to read it back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <unistd.h>

#include "instance/InstanceStatus.hpp"
#include "Platform/Machine.hpp"
#include "Platform/ProcessInfo.hpp"

namespace instance_status_test {

namespace {

// The outermost path component ending in ".app" gives the name, without that ending; failing that,
// the last non-empty component does. The ending must match exactly, so "Tool.APP" and "Tool.app."
// do not count and the result is "tool". A bare ".app" does count, which makes the name empty and
// not "x".
TEST(InstanceStatusTest, HostAppNameFromThePath) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/Applications/Some Editor.app/Contents/MacOS/Some Editor", "Some Editor"},
        {"/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/inner", "Outer"},
        {"/bin/zsh", "zsh"},
        {"//usr//bin///bash/", "bash"},
        {"///", ""},
        {"", ""},
        {"/opt/Tool.APP/bin/tool", "tool"},
        {"/opt/Tool.app./bin/tool", "tool"},
        {"/opt/.app/x", ""},
        {"relative.app", "relative"},
    };
    for (const auto& c : cases) EXPECT_EQ(InstanceStatus::hostAppName(c.path), c.name) << c.path;
}

// The name wins over the id, but it is used only with an id that is not "local": a name without an
// id gives nothing.
TEST(InstanceStatusTest, DeviceShownOnlyForAnotherDevice) {
    const struct {
        std::optional<std::string> id, name, device;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},     {"local", "this computer", std::nullopt},
        {"00008110-001", std::nullopt, "00008110-001"}, {"00008110-001", "Anna's iPhone", "Anna's iPhone"},
        {std::nullopt, "orphan name", std::nullopt},
    };
    for (const auto& c : cases) {
        InstanceStatus s;
        s.deviceId = c.id;
        s.deviceName = c.name;
        EXPECT_EQ(s.device(), c.device);
    }
}

TEST(InstanceStatusTest, JsonKeepsAbsentFieldsOut) {
    InstanceStatus s = InstanceStatus::atStart("Lumivane 00C0FFEE", "console", "1.2.0");
    auto json = s.toJson();
    // The 13 required keys, which are listed one by one further down.
    EXPECT_EQ(json.size(), 13u);
    for (const char* key : {"level", "oldestRow", "newestRow", "storeBytes", "keptAlive", "deviceId", "deviceName",
                            "droppedLines", "systemDropped"})
        EXPECT_FALSE(json.contains(key)) << key;
    EXPECT_EQ(InstanceStatus::fromJson(json), s);

    s.level = "debug";
    // Quarters and halves are exact in binary floating point, so the comparison after the round
    // trip can ask for equality.
    s.oldestRow = 1750000000.25;
    s.newestRow = 1750000100.5;
    // Beyond 32 bits, so a narrower type anywhere on the way would lose it.
    s.storeBytes = 1LL << 40;
    s.keptAlive = false;
    s.deviceId = "local";
    s.deviceName = "this computer";
    s.droppedLines = 3;
    // Zero here and false for `keptAlive` must still be written: a key is left out when its field
    // is absent, not when its value is zero.
    s.systemDropped = 0;
    json = s.toJson();
    // The 13 required keys plus the 9 optional ones set above.
    EXPECT_EQ(json.size(), 22u);
    // Goes through text this time, so the number formatting of the writer and the parser is
    // covered too.
    EXPECT_EQ(InstanceStatus::fromJson(Json::parse(Json::dump(json)).value()), s);

    // A whole-second date written as an integer reads as a date.
    json["startedAt"] = 1750000000;
    EXPECT_EQ(InstanceStatus::fromJson(json).startedAt, 1750000000.0);

    for (const char* key : {"name", "machine", "pid", "startedAt", "hostApp", "projectFolder", "source", "capturing",
                            "rows", "purgedRows", "purged", "toolVersion", "protocolVersion"}) {
        // Starts from a full object on each round, so exactly one key is missing.
        auto missing = s.toJson();
        missing.erase(key);
        EXPECT_FALSE(Json::decode([&] { return InstanceStatus::fromJson(missing); })) << key;
    }
    auto wrong = s.toJson();
    // The low 32 bits of this value are all zero; a reader that cut it down would report pid 0 and
    // not fail.
    wrong["pid"] = 1LL << 40;  // beyond 32 bits
    EXPECT_FALSE(Json::decode([&] { return InstanceStatus::fromJson(wrong); }));
    // Taken afresh, so that the bad pid does not hide what the next value does. An optional key
    // may be absent, but with the wrong type it makes the whole status unreadable.
    wrong = s.toJson();
    wrong["keptAlive"] = "yes";
    EXPECT_FALSE(Json::decode([&] { return InstanceStatus::fromJson(wrong); }));
}

TEST(InstanceStatusTest, AtStartDescribesThisProcess) {
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The parent here is whoever runs the suite (ctest, a shell); ctest may change its folder while
    // it starts other tests, so the folder is read on both sides of the call.
    const auto parentFolder = [] {
        // Falls back to this process's own folder when the parent's cannot be read.
        return ProcessInfo::workingDirectory(::getppid()).value_or(std::filesystem::current_path());
    };
    const auto folderBefore = parentFolder();
    const auto s = InstanceStatus::atStart("Lumivane 00C0FFEE", "dlt", "1.2.0");
    const auto folderAfter = parentFolder();
    EXPECT_EQ(s.name, "Lumivane 00C0FFEE");
    EXPECT_EQ(s.source, "dlt");
    EXPECT_EQ(s.toolVersion, "1.2.0");
    EXPECT_EQ(s.pid, ::getpid());
    EXPECT_EQ(s.machine, Machine::displayName());
    // Leaves a second for rounding or a small clock step, and a minute above for a slow machine.
    EXPECT_GE(s.startedAt, before - 1);
    EXPECT_LE(s.startedAt, before + 60);
    EXPECT_EQ(s.protocolVersion, 1);
    EXPECT_FALSE(s.capturing);
    EXPECT_EQ(s.rows, 0);
    EXPECT_EQ(s.purgedRows, 0);
    EXPECT_FALSE(s.purged);
    // An optional is tested here for holding a value, not for the value itself: a `keptAlive`
    // holding false would fail too.
    EXPECT_FALSE(s.oldestRow || s.newestRow || s.level || s.storeBytes || s.keptAlive || s.deviceId || s.deviceName ||
                 s.droppedLines || s.systemDropped);

    const auto parentExe = ProcessInfo::executablePath(::getppid());
    ASSERT_TRUE(parentExe.has_value());
    EXPECT_EQ(s.hostApp, InstanceStatus::hostAppName(*parentExe));
    EXPECT_TRUE(s.projectFolder == folderBefore || s.projectFolder == folderAfter)
        << s.projectFolder << " is neither " << folderBefore << " nor " << folderAfter;
}

}  // namespace

}  // namespace instance_status_test

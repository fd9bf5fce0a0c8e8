#pragma once
// A capturable source as people and agents see it: this computer, a simulator or a device.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct SourceRef {
    enum class Kind { mac, simulator, device };

    Kind kind = Kind::mac;
    /// Unique among the refs shown together: "mac", "sim:<udid>", "device:<id>".
    std::string id;
    std::string name;
    std::string osVersion;
    std::optional<std::string> udid;
    std::optional<std::string> model;
    /// A live capture can be started now.
    bool streamable = false;
    /// The system symbol shown for the source.
    std::string symbol;

    bool operator==(const SourceRef&) const = default;

    /// This computer: its name ("This computer" when it has none) and its operating system.
    static SourceRef thisMac();
    /// The symbol for a device type identifier or model name.
    static std::string symbolForDeviceType(std::string_view deviceType);
};

template <>
struct std::hash<SourceRef> {
    size_t operator()(const SourceRef& ref) const noexcept;
};

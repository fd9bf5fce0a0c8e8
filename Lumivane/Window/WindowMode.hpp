#pragma once
// What a main window shows. `WindowMode` names the kind only: the parts of the window that choose
// their layout by mode read that. `WindowModes::Mode` is the kind with the values that tell two
// windows of one kind apart, each kind carrying only its own: host and port (server, remote
// computer), serial (Android), file path (file); the others are told apart by kind alone. Two modes
// are equal when they are of one kind with equal values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

enum class WindowMode { chooser, live, server, android, remoteMac, instance, file };

namespace WindowModes {

struct Chooser {
    bool operator==(const Chooser&) const = default;
};
struct Live {
    bool operator==(const Live&) const = default;
};
/// A DLT server.
struct Server {
    std::string host;
    uint16_t port = 0;
    bool operator==(const Server&) const = default;
};
struct Android {
    std::string serial;
    bool operator==(const Android&) const = default;
};
struct RemoteMac {
    std::string host;
    uint16_t port = 0;
    bool operator==(const RemoteMac&) const = default;
};
struct Instance {
    bool operator==(const Instance&) const = default;
};
struct File {
    std::string path;
    bool operator==(const File&) const = default;
};

/// In the order of `WindowMode`, so that a mode's index is its kind.
using Mode = std::variant<Chooser, Live, Server, Android, RemoteMac, Instance, File>;

inline WindowMode kindOf(const Mode& mode) { return static_cast<WindowMode>(mode.index()); }

template <WindowMode kind, class Alternative>
inline constexpr bool kindHolds =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(kind), Mode>, Alternative>;
static_assert(std::variant_size_v<Mode> == 7 && kindHolds<WindowMode::chooser, Chooser> &&
              kindHolds<WindowMode::live, Live> && kindHolds<WindowMode::server, Server> &&
              kindHolds<WindowMode::android, Android> && kindHolds<WindowMode::remoteMac, RemoteMac> &&
              kindHolds<WindowMode::instance, Instance> && kindHolds<WindowMode::file, File>);

}  // namespace WindowModes

/*
 * Builds the record for this computer, picks a symbol from device type text, and hashes a record
 * over the fields that its equality compares.
 */
#include "devices/SourceRef.hpp"

#include <array>
#include <utility>

#include "Platform/Machine.hpp"
#include "Platform/Text.hpp"

SourceRef SourceRef::thisMac() {
    std::string name = Machine::displayName();
    if (name.empty()) name = "This computer";
    return SourceRef{Kind::mac,    "mac", std::move(name), Machine::osVersion(), std::nullopt,
                     std::nullopt, true,  "laptopcomputer"};
}

std::string SourceRef::symbolForDeviceType(std::string_view deviceType) {
    // Order matters: "iPad ... Mac" is an iPad, and any "tv" that no earlier test took is a TV.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> rules{{{"ipad", "ipad"},
                                                                                         {"watch", "applewatch"},
                                                                                         {"vision", "vision.pro"},
                                                                                         {"tv", "appletv"},
                                                                                         {"mac", "laptopcomputer"}}};
    // The fragments are lowercase, so the input is lowered first: "Apple Watch" becomes "apple
    // watch", which contains "watch" and gives "applewatch".
    const std::string lower = Text::asciiLower(deviceType);
    for (const auto& [fragment, symbol] : rules)
        if (lower.find(fragment) != std::string::npos) return std::string(symbol);
    // Text without a known fragment, empty text included, falls back to the phone.
    return "iphone";
}

// Equal records must hash alike, so a field that equality ignores must not be mixed in here.
size_t std::hash<SourceRef>::operator()(const SourceRef& ref) const noexcept {
    size_t seed = std::hash<int>{}(static_cast<int>(ref.kind));
    const auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    const std::hash<std::string> text;
    mix(text(ref.id));
    mix(text(ref.name));
    mix(text(ref.osVersion));
    // An absent udid mixes in a fixed number; a clash with a real hash costs only an extra
    // comparison, since equality decides.
    mix(ref.udid ? text(*ref.udid) : 1);
    mix(ref.model ? text(*ref.model) : 2);
    mix(ref.streamable ? 3 : 4);
    mix(text(ref.symbol));
    return seed;
}

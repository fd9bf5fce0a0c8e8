#pragma once
// What a live capture runs, for the tool's engine and the app's live source alike: the
// program, its leading arguments and the kind of records it writes. Everything that differs between this computer's
// log, a simulator's and a device's is derived from it: the child's arguments, its role in the children's ledger, its
// environment, the row decoder, and whether the system's drop report applies. A plain value; starts nothing.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "decoders/RowDecoder.hpp"
#include "devices/SourceRef.hpp"
#include "rows/LogRow.hpp"

struct LiveSourceSpec {
    /// The kind of records on the child's standard output.
    struct Wire {
        enum class Kind { deviceOSTrace, consoleNDJSON };
        Kind kind = Kind::consoleNDJSON;
        /// The device's udid and display name; empty for the console wire.
        std::string udid;
        std::string name;

        /// go-ios `ostrace` JSON lines of one device.
        static Wire deviceOSTrace(std::string udid, std::string name) {
            return {Kind::deviceOSTrace, std::move(udid), std::move(name)};
        }
        /// `log stream --style ndjson` records.
        static Wire consoleNDJSON() { return {}; }
        bool isDevice() const { return kind == Kind::deviceOSTrace; }
        bool operator==(const Wire&) const = default;
    };

    std::string executableURL;
    /// Leading arguments; the console wire's only.
    std::vector<std::string> argPrefix;
    Wire wire;

    bool operator==(const LiveSourceSpec&) const = default;

    /// This computer: the log tool with "stream", console wire. Looked up at each call, so the
    /// test override folder applies; in a running app it is always the same value.
    static LiveSourceSpec thisMac();
    /// A booted simulator: xcrun with "simctl spawn <udid> log stream", console wire.
    static LiveSourceSpec simulator(const std::string& udid);
    /// An iPhone or iPad through go-ios beside our executable.
    static LiveSourceSpec device(std::string udid, std::string name);
    /// The command line and decoders for a source picked in the window: this computer, or a simulator with a udid.
    /// None for a simulator without one, and for a device (the device opening flow makes its own).
    static std::optional<LiveSourceSpec> forSource(const SourceRef& source);

    /// The child's arguments: the prefix, "--style ndjson --level <level>" for the console wire;
    /// go-ios' ostrace arguments with the tunnel-info port for a device (no prefix there).
    std::vector<std::string> arguments(CaptureLevel level, int port) const;
    /// "device log stream", "simulator log stream" (exactly xcrun's path) or "log stream".
    std::string role() const;
    /// go-ios' cleaned environment for a device; none (inherited) otherwise.
    std::optional<std::map<std::string, std::string>> environment() const;
    /// A factory of a new decoder of the wire, for each reader run.
    RowDecoderFactory decoder() const;
    /// Whether a start picks a loopback port pair: the device route only.
    bool choosesPort() const { return wire.isDevice(); }
    /// Equal to thisMac(): only those streams get the system's drop report.
    bool isThisMac() const { return *this == thisMac(); }
};

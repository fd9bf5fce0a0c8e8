/*
 * Lists the simulators and devices that can be captured by running Xcode's command line tools and
 * turning their JSON into SourceRef lists. The discover coroutines run xcrun through runJSON on
 * the utility pool and hand the whole output to a parser, which filters and sorts the entries. A
 * failed launch, a timeout, a bad exit status or an entry that does not decode all end as an empty
 * list, so a caller cannot tell them from a machine with nothing to list. devices() then merges
 * the known devices with the udids on USB and settles which can be streamed. No state is kept
 * between calls.
 */
#include "devices/DeviceCatalog.hpp"

#include <algorithm>
#include <csignal>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "diagnostics/AppLog.hpp"
#include "Platform/ExternalTools.hpp"
#include "devices/GoIOS.hpp"
#include "Platform/Json.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/Process.hpp"
#include "devices/SimulatorLog.hpp"
#include "Platform/Text.hpp"

namespace DeviceCatalog {
namespace {

void stoppedAfter(double limit, const std::vector<std::string>& arguments) {
    std::string command = "xcrun";
    for (const auto& argument : arguments) command += " " + argument;
    AppLog::lifecycle().error(
        fmt::format("devices: `{}` did not finish within {:g} s and was stopped", command, limit));
}

// Runs a tool to its end with both outputs discarded; its exit status, none when it could
// not be started or a signal ended it.
std::optional<int> exitStatus(const std::string& executable, std::vector<std::string> arguments, double limit) {
    auto task = Process::make();
    task->setExecutable(executable);
    task->setArguments(std::move(arguments));
    task->setStandardOutput(Stdio::nullDevice());
    task->setStandardError(Stdio::nullDevice());
    if (!task->launch()) return std::nullopt;
    if (!task->waitUntilExit(limit)) {
        stoppedAfter(limit, task->arguments());
        // The signal goes to the whole process group, so helpers the tool started in that group
        // end with it. The second wait needs no limit because SIGKILL cannot be caught, and it
        // collects the ended process.
        task->signalGroup(SIGKILL);
        task->waitUntilExit();
        return std::nullopt;
    }
    // Only a normal exit carries an exit code; after a signal there is none to return.
    if (task->terminationReason() != Process::TerminationReason::exit) return std::nullopt;
    return task->terminationStatus();
}

std::string randomUUID() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) std::fill(std::begin(b), std::end(b), 0);
    // These two lines stamp the fixed bits of a version 4 UUID over the random bytes: the high
    // half of byte 6 becomes 4 and the top two bits of byte 8 become 10. For example 0xAB turns
    // into 0x4B, and 0xFF into 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return fmt::format(
        "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", b[0],
        b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// Names compare by Unicode scalar values after canonical composition, with no locale rules:
// in UTF-8 that is byte order.
std::string sortKey(const std::string& name) {
    // Composition makes an "e" followed by a combining accent equal to the single accented letter,
    // so both spellings sort to the same place. If ICU cannot supply or apply the normalizer, the
    // name is its own key.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return name;
    const icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
    if (U_FAILURE(status)) return name;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// Computes each key once instead of in every comparison, sorts the pairs, then refills the same
// vector.
void sortByName(std::vector<SourceRef>& refs) {
    std::vector<std::pair<std::string, SourceRef>> keyed;
    keyed.reserve(refs.size());
    // Reading ref.name beside std::move(ref) is fine: the move is only a cast here, and the pair
    // is built after sortKey has returned its own string.
    for (auto& ref : refs) keyed.emplace_back(sortKey(ref.name), std::move(ref));
    // Byte order puts capitals first, so "Zed" comes before "iPad". The stable sort leaves entries
    // with equal names in the order the tool listed them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    refs.clear();
    for (auto& [key, ref] : keyed) refs.push_back(std::move(ref));
}

// An optional member that must be an object when present.
std::optional<Json::Value> optionalObject(const Json::Value& object, std::string_view key) {
    // An absent member is no error and gives no value, while a member of another type throws. Call
    // it inside Json::decode, as parseDevices does, so that the failure ends as an empty list.
    auto value = Json::optional<Json::Value>(object, key);
    if (value && !value->is_object()) throw Json::DecodeFailure{{std::string(key) + " is not an object"}};
    return value;
}

// The flag picks the accepted type: true asks for an array, false for an object. Like
// optionalObject it throws, so it belongs inside Json::decode.
Json::Value requiredOf(const Json::Value& object, std::string_view key, bool array) {
    auto value = Json::required<Json::Value>(object, key);
    if (array ? !value.is_array() : !value.is_object())
        throw Json::DecodeFailure{{std::string(key) + (array ? " is not an array" : " is not an object")}};
    return value;
}

}  // namespace

// Blocks for up to two tool runs, each with its own listingLimit, so about 20 s at worst;
// toolExists moves that wait off the calling thread.
bool toolExistsNow(const std::string& tool) {
    // An empty optional differs from 0, so a tool that could not start, was killed or ran too long
    // counts as a failure, and xcrun is then not run at all.
    if (exitStatus(ExternalTools::resolve("/usr/bin/xcode-select"), {"-p"}, listingLimit) != 0) return false;
    return exitStatus(ExternalTools::resolve("/usr/bin/xcrun"), {"--find", tool}, listingLimit) == 0;
}

asio::awaitable<bool> toolExists(std::string tool) {
    // The work is named first: g++ 12 destroys a lambda temporary inside co_await twice.
    auto work = [tool = std::move(tool)] { return toolExistsNow(tool); };
    co_return co_await UtilityPool::offload(std::move(work));
}

std::optional<std::string> runJSONNow(const std::vector<std::string>& arguments, double limit) {
    auto out = UniqueFd::pipe();
    if (!out) return std::nullopt;
    auto task = Process::make();
    task->setExecutable(SimulatorLog::xcrun());
    task->setArguments(arguments);
    // The write end is given away rather than kept: a pipe reports end of file only once every
    // copy of its write end is closed.
    task->setStandardOutput(Stdio::descriptor(std::move(out->writeEnd)));
    task->setStandardError(Stdio::nullDevice());
    if (!task->launch()) return std::nullopt;
    bool timedOut = false;
    // Output is drained before the wait for the exit. In the other order a listing larger than the
    // pipe's buffer would block the child in its write, and it would not exit.
    std::string bytes = task->readOutput(out->readEnd.get(), limit, &timedOut);
    if (timedOut) {
        stoppedAfter(limit, arguments);
        return std::nullopt;
    }
    task->waitUntilExit();
    // Output of a run that failed is dropped even if some bytes arrived, since it may be cut
    // short.
    if (task->terminationReason() != Process::TerminationReason::exit || task->terminationStatus() != 0)
        return std::nullopt;
    return bytes;
}

asio::awaitable<std::optional<std::string>> runJSON(std::vector<std::string> arguments, double limit) {
    auto work = [arguments = std::move(arguments), limit] { return runJSONNow(arguments, limit); };
    co_return co_await UtilityPool::offload(std::move(work));
}

asio::awaitable<std::vector<SourceRef>> discoverSimulators(bool enabled, bool includingShutDown) {
    // With the source switched off no process is started.
    if (!enabled) co_return std::vector<SourceRef>{};
    // (Named first: g++ 12 cannot keep a braced list alive across co_await.)
    std::vector<std::string> arguments{"simctl", "list", "devices", "--json"};
    const auto bytes = co_await runJSON(std::move(arguments));
    co_return bytes ? parseSimulators(*bytes, includingShutDown) : std::vector<SourceRef>{};
}

asio::awaitable<std::vector<SourceRef>> discoverDevices(bool enabled) {
    if (!enabled) co_return std::vector<SourceRef>{};
    // devicectl writes its JSON to a path, and /dev/stdout leads that into the pipe runJSONNow
    // reads. The output must hold nothing but the JSON, or Json::parse gives no value and the list
    // is empty.
    std::vector<std::string> arguments{"devicectl", "list", "devices", "--json-output", "/dev/stdout", "--quiet"};
    const auto bytes = co_await runJSON(std::move(arguments));
    co_return bytes ? parseDevices(*bytes) : std::vector<SourceRef>{};
}

std::vector<SourceRef> parseSimulators(std::string_view bytes, bool includingShutDown) {
    const auto json = Json::parse(bytes);
    if (!json) return {};
    // The whole document is read first: one malformed entry anywhere makes it unreadable.
    auto refs = Json::decode([&] {
        std::vector<SourceRef> out;
        const auto runtimes = requiredOf(*json, "devices", false);
        for (auto it = runtimes.begin(); it != runtimes.end(); ++it) {
            if (!it.value().is_array()) throw Json::DecodeFailure{{"a runtime's devices are not an array"}};
            const std::string& key = it.key();
            // Keys without the marker are skipped below, but their entries are still decoded
            // first, so a broken one there spoils the whole listing too.
            const bool listed = key.find(".SimRuntime.") != std::string::npos;
            const std::string label = listed ? osLabel(key) : std::string();
            for (const auto& device : it.value()) {
                auto udid = Json::required<std::string>(device, "udid");
                auto name = Json::required<std::string>(device, "name");
                const auto state = Json::required<std::string>(device, "state");
                const auto available = Json::optional<bool>(device, "isAvailable");
                const auto deviceType = Json::optional<std::string>(device, "deviceTypeIdentifier");
                // A missing isAvailable does not equal false, so such a simulator stays in; only
                // an explicit false removes it.
                if (!listed || available == false) continue;
                const bool booted = state == "Booted";
                if (!booted && !includingShutDown) continue;
                // Must come before the push_back, which moves name away. In the braces below,
                // values are evaluated left to right, so "sim:" + udid is built before udid itself
                // is moved.
                const std::string symbol = SourceRef::symbolForDeviceType(deviceType ? *deviceType : name);
                out.push_back(SourceRef{SourceRef::Kind::simulator, "sim:" + udid, std::move(name), label,
                                        std::move(udid), std::nullopt, booted, symbol});
            }
        }
        return out;
    });
    if (!refs) return {};
    sortByName(*refs);
    // The explicit move matters: *refs is not a local variable's name, so a plain return would
    // copy the vector.
    return std::move(*refs);
}

std::vector<SourceRef> parseDevices(std::string_view bytes) {
    const auto json = Json::parse(bytes);
    if (!json) return {};
    auto refs = Json::decode([&] {
        std::vector<SourceRef> out;
        const auto result = requiredOf(*json, "result", false);
        const auto list = requiredOf(result, "devices", true);
        for (const auto& device : list) {
            const auto identifier = Json::optional<std::string>(device, "identifier");
            const auto properties = optionalObject(device, "deviceProperties");
            const auto hardware = optionalObject(device, "hardwareProperties");
            // Reads a text from an object that may itself be missing, so an absent properties
            // block looks the same as an absent field.
            const auto text = [](const std::optional<Json::Value>& object, std::string_view key) {
                return object ? Json::optional<std::string>(*object, key) : std::nullopt;
            };
            const auto name = text(properties, "name");
            const auto osVersion = text(properties, "osVersionNumber");
            const auto marketingName = text(hardware, "marketingName");
            const auto deviceType = text(hardware, "deviceType");
            const auto platform = text(hardware, "platform");
            const auto reality = text(hardware, "reality");
            const auto udid = text(hardware, "udid");
            // Only entries that say "physical" pass, so one without hardware properties or without
            // a reality field is left out. An absent platform or deviceType excludes nothing.
            if (!hardware || reality != "physical" || platform == "macOS" || deviceType == "Mac") continue;
            std::string os = displayPlatform(platform.value_or(""));
            if (osVersion) os += " " + *osVersion;
            // The id falls back from identifier to udid to a random UUID, which keeps two entries
            // lacking both from sharing an id; such an entry gets a different id at each listing.
            // The false leaves streaming to devices(), which sets it from the USB list.
            out.push_back(
                SourceRef{SourceRef::Kind::device,
                          "device:" + (identifier ? *identifier
                                       : udid     ? *udid
                                                  : randomUUID()),
                          name            ? *name
                          : marketingName ? *marketingName
                                          : "Device",
                          std::move(os), udid, marketingName, false,
                          SourceRef::symbolForDeviceType(deviceType ? *deviceType : marketingName.value_or(""))});
        }
        return out;
    });
    if (!refs) return {};
    sortByName(*refs);
    return std::move(*refs);
}

// For a key ending in ".SimRuntime.xrOS-2-0" the part is "xrOS-2-0", the pieces are "xrOS", "2"
// and "0", and the label is "visionOS 2.0". Without the marker the whole key is split the same
// way, and a name with no version gives the platform alone.
std::string osLabel(std::string_view runtimeKey) {
    constexpr std::string_view marker = ".SimRuntime.";
    const auto at = runtimeKey.rfind(marker);
    const std::string_view part = at == std::string_view::npos ? runtimeKey : runtimeKey.substr(at + marker.size());
    if (part.empty()) return "iOS";
    std::vector<std::string_view> pieces;
    // The bound includes part.size() because a trailing dash puts start exactly there; find and
    // substr accept that position, and the empty piece is dropped.
    for (size_t start = 0; start <= part.size();) {
        const auto dash = part.find('-', start);
        const auto piece = part.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    // Reached when the part holds only dashes; this also guards pieces[0] below.
    if (pieces.empty()) return std::string(part);
    std::string version;
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (i > 1) version += '.';
        version += pieces[i];
    }
    const std::string platform = displayPlatform(pieces[0]);
    return version.empty() ? platform : platform + " " + version;
}

std::string displayPlatform(std::string_view platform) {
    return platform == "xrOS" ? "visionOS" : std::string(platform);
}

// Keeps the order of the known list and appends the newcomers in go-ios' order; the input is
// copied, not changed.
std::vector<SourceRef> devices(const std::vector<SourceRef>& known, const std::vector<std::string>& onUSB) {
    std::vector<SourceRef> out;
    for (const auto& ref : known) {
        SourceRef copy = ref;
        // Written for every copy, so an earlier true is cleared once the device leaves USB. A ref
        // without a udid matches nothing and is not streamable.
        copy.streamable = GoIOS::spelling(ref.udid, onUSB).has_value();
        out.push_back(std::move(copy));
    }
    for (const auto& udid : onUSB) {
        // Ignores case just as GoIOS::spelling does. With a stricter test here, a udid spelled in
        // another case would show up twice: once as the known device and once as an unnamed one.
        const bool knownUdid = std::any_of(known.begin(), known.end(), [&](const SourceRef& ref) {
            return ref.udid && Text::equalsIgnoringAsciiCase(*ref.udid, udid);
        });
        if (!knownUdid)
            out.push_back(SourceRef{SourceRef::Kind::device, "device:" + udid, std::string(GoIOS::unnamedDevice), "",
                                    udid, std::nullopt, true, "iphone"});
    }
    return out;
}

}  // namespace DeviceCatalog

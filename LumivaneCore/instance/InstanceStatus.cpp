/*
 * Builds the status an instance reports and converts it to and from JSON. atStart() fills in the
 * identity from this process and its parent and leaves the capture figures at their defaults.
 * toJson() and fromJson() have to stay in step: a key written unconditionally is required on
 * reading, and one written only when set is optional.
 */
#include "instance/InstanceStatus.hpp"

#include "Platform/WallClock.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "instance/InstanceWire.hpp"
#include "Platform/Machine.hpp"
#include "Platform/ProcessInfo.hpp"
#include "Platform/Text.hpp"

// No id, or the id "local", means no device to show. Otherwise the name wins, and the id stands in
// when there is no name.
std::optional<std::string> InstanceStatus::device() const {
    if (!deviceId || *deviceId == "local") return std::nullopt;
    return deviceName ? deviceName : deviceId;
}

InstanceStatus InstanceStatus::atStart(std::string name, std::string source, std::string toolVersion) {
    auto [hostApp, projectFolder] = parentProcessInfo();
    InstanceStatus status;
    status.name = std::move(name);
    // System names and paths can hold bytes that are not valid UTF-8, while JSON text has to be
    // UTF-8; the parent's paths are repaired for the same reason.
    status.machine = Text::repairUtf8(Machine::displayName());
    status.pid = static_cast<int32_t>(::getpid());
    status.startedAt = wallNow();
    status.hostApp = std::move(hostApp);
    status.projectFolder = std::move(projectFolder);
    status.source = std::move(source);
    status.toolVersion = std::move(toolVersion);
    status.protocolVersion = InstanceWire::version;
    return status;
}

std::pair<std::string, std::string> InstanceStatus::parentProcessInfo() {
    // If the launching process has already exited, this is the process that adopted this one.
    const pid_t parent = ::getppid();
    std::string hostApp;
    if (const auto path = ProcessInfo::executablePath(parent); path && !path->empty())
        hostApp = hostAppName(Text::repairUtf8(*path));
    std::string folder;
    if (const auto cwd = ProcessInfo::workingDirectory(parent); cwd && !cwd->empty()) {
        folder = *cwd;
    } else {
        // The parent's folder could not be read, so this process's own is used. With the
        // error_code overload a failure gives an empty folder instead of an exception.
        std::error_code error;
        folder = std::filesystem::current_path(error).string();
    }
    return {std::move(hostApp), Text::repairUtf8(folder)};
}

// Takes the first path component ending in ".app", without the suffix, or else the last non-empty
// one: "/Applications/Editor.app/Contents/MacOS/run" gives "Editor", "/usr/bin/zsh" gives "zsh".
// An empty path gives an empty name.
std::string InstanceStatus::hostAppName(std::string_view path) {
    std::optional<std::string_view> last;
    size_t pos = 0;
    while (pos <= path.size()) {
        // Without a further slash the component runs to the end of the path, and pos then becomes
        // size + 1, which ends the loop.
        const size_t slash = std::min(path.find('/', pos), path.size());
        const auto part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty()) continue;
        if (part.ends_with(".app")) return std::string(part.substr(0, part.size() - 4));
        last = part;
    }
    return last ? std::string(*last) : std::string();
}

Json::Value InstanceStatus::toJson() const {
    Json::Value json = {
        {"name", name},
        {"machine", machine},
        {"pid", pid},
        {"startedAt", startedAt},
        {"hostApp", hostApp},
        {"projectFolder", projectFolder},
        {"source", source},
        {"capturing", capturing},
        {"rows", rows},
        {"purgedRows", purgedRows},
        {"purged", purged},
        {"toolVersion", toolVersion},
        {"protocolVersion", protocolVersion},
    };
    Json::putIfSet(json, "level", level);
    Json::putIfSet(json, "oldestRow", oldestRow);
    Json::putIfSet(json, "newestRow", newestRow);
    Json::putIfSet(json, "storeBytes", storeBytes);
    Json::putIfSet(json, "keptAlive", keptAlive);
    Json::putIfSet(json, "deviceId", deviceId);
    Json::putIfSet(json, "deviceName", deviceName);
    Json::putIfSet(json, "droppedLines", droppedLines);
    Json::putIfSet(json, "systemDropped", systemDropped);
    return json;
}

InstanceStatus InstanceStatus::fromJson(const Json::Value& json) {
    InstanceStatus s;
    s.name = Json::required<std::string>(json, "name");
    s.machine = Json::required<std::string>(json, "machine");
    s.pid = Json::required<int32_t>(json, "pid");
    s.startedAt = Json::required<double>(json, "startedAt");
    s.hostApp = Json::required<std::string>(json, "hostApp");
    s.projectFolder = Json::required<std::string>(json, "projectFolder");
    s.source = Json::required<std::string>(json, "source");
    s.capturing = Json::required<bool>(json, "capturing");
    s.level = Json::optional<std::string>(json, "level");
    s.rows = Json::required<int64_t>(json, "rows");
    s.purgedRows = Json::required<int64_t>(json, "purgedRows");
    s.purged = Json::required<bool>(json, "purged");
    s.oldestRow = Json::optional<double>(json, "oldestRow");
    s.newestRow = Json::optional<double>(json, "newestRow");
    s.toolVersion = Json::required<std::string>(json, "toolVersion");
    // Taken over as read; nothing here compares it with InstanceWire::version, so that is left to
    // the caller.
    s.protocolVersion = Json::required<int64_t>(json, "protocolVersion");
    s.storeBytes = Json::optional<int64_t>(json, "storeBytes");
    s.keptAlive = Json::optional<bool>(json, "keptAlive");
    s.deviceId = Json::optional<std::string>(json, "deviceId");
    s.deviceName = Json::optional<std::string>(json, "deviceName");
    s.droppedLines = Json::optional<int64_t>(json, "droppedLines");
    s.systemDropped = Json::optional<int64_t>(json, "systemDropped");
    return s;
}

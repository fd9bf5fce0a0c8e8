#include "instance/LocalInstances.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Platform/AtomicFile.hpp"
#include "Platform/Directories.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/ProcessInfo.hpp"
#include "diagnostics/AppLog.hpp"
#include "instance/InstanceWire.hpp"

namespace LocalInstances {
namespace {

constexpr std::string_view entrySuffix = ".instance";

/// The entry this process wrote, for remove(); empty when none.
std::mutex ownLock;
std::string ownPath;

/// $XDG_RUNTIME_DIR when it is a folder of this user's (the session's runtime folder); none
/// otherwise, and then nothing is made in its place.
std::optional<std::string> runtimeFolder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (!value || value[0] != '/') return std::nullopt;
    struct stat info {};
    if (::stat(value, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
    return std::string(value);
}

/// The calling thread's network namespace, as the kernel names it (a thread may have joined another
/// one than its process's); empty when it cannot be read.
std::string networkNamespace() {
    char name[64];
    const ssize_t n = ::readlink("/proc/thread-self/ns/net", name, sizeof name);
    return n > 0 && static_cast<size_t>(n) < sizeof name ? std::string(name, static_cast<size_t>(n)) : std::string();
}

std::optional<Entry> read(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    try {
        const auto json = nlohmann::json::parse(text.str());
        Entry entry;
        entry.name = json.at("name").get<std::string>();
        entry.port = json.at("port").get<uint16_t>();
        entry.pid = json.at("pid").get<int32_t>();
        entry.started = json.at("started").get<uint64_t>();
        entry.network = json.at("network").get<std::string>();
        if (entry.name.empty() || entry.port == 0 || entry.pid <= 0) return std::nullopt;
        return entry;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

/// The entry file of `pid`: the file name is the pid, so a process has one entry at most.
std::string entryPath(const std::string& folder, int32_t pid) {
    return folder + std::to_string(pid) + std::string(entrySuffix);
}

// How the consumer's end reaches the task that joins the two lists; on the task's strand only.
struct MergeStop {
    asio::cancellation_signal signal;
    bool stopped = false;
    bool done = false;
};

asio::awaitable<void> merge(InstanceBrowser::Search found, InstanceBrowser::Search::Continuation out,
                            std::shared_ptr<MergeStop> stop, DnsSd* dnsSd) {
    while (!stop->stopped) {
        auto update = co_await found.next();
        if (stop->stopped) break;
        if (!update) {
            // The DNS-SD search ended by itself: this computer's own instances are still known.
            const std::string why = searchProblem(*dnsSd);
            AppLog::instance().info("instance search without avahi-daemon: " + why + "; this computer's instances only");
            out.yield(InstanceSearchUpdate::unavailable(instances(), why));
            break;
        }
        if (update->kind != InstanceSearchUpdate::Kind::instances) {
            if (!out.yield(std::move(*update))) break;
            continue;
        }
        if (!out.yield(InstanceSearchUpdate::list(joined(instances(), update->instances)))) break;
    }
    out.finish();
}

}  // namespace

std::expected<std::string, FileError> directory() {
    std::string folder;
    if (const auto runtime = runtimeFolder()) {
        folder = *runtime + "/lumivane/instances";
    } else {
        const auto temporary = Directories::privateTemporary();
        if (!temporary) return std::unexpected(temporary.error());
        folder = *temporary + "instances";
    }
    if (auto made = Directories::ensurePrivateDirectory(folder); !made) return std::unexpected(made.error());
    return folder + "/";
}

std::expected<void, FileError> add(const std::string& name, uint16_t port) {
    const auto folder = directory();
    if (!folder) return std::unexpected(folder.error());
    const int32_t pid = static_cast<int32_t>(::getpid());
    const auto started = ProcessInfo::startTime(pid);
    if (!started)
        return std::unexpected(FileError{FileError::Kind::unreadable, "/proc/" + std::to_string(pid) + "/stat", 0,
                                         "this process's start time cannot be read from /proc."});
    const nlohmann::json json{
        {"name", name}, {"port", port}, {"pid", pid}, {"started", *started}, {"network", networkNamespace()}};
    const std::string path = entryPath(*folder, pid);
    std::lock_guard guard(ownLock);
    if (auto written = AtomicFile::write(path, json.dump() + "\n", 0600); !written)
        return std::unexpected(written.error());
    ownPath = path;
    return {};
}

void remove() {
    std::lock_guard guard(ownLock);
    if (ownPath.empty()) return;
    ::unlink(ownPath.c_str());
    ownPath.clear();
}

std::vector<Entry> list() {
    std::vector<Entry> entries;
    const auto folder = directory();
    if (!folder) return entries;
    const auto names = Directories::entryNames(*folder);
    if (!names) return entries;
    const std::string network = networkNamespace();
    for (const auto& name : *names) {
        if (!name.ends_with(entrySuffix)) continue;
        const auto pid = IntegerText::parse<int32_t>(std::string_view(name).substr(0, name.size() - entrySuffix.size()));
        if (!pid || *pid <= 0) continue;
        const std::string path = *folder + name;
        const auto entry = read(path);
        // Written by another process as it renames: the next look sees it whole.
        if (!entry || entry->pid != *pid) continue;
        if (ProcessInfo::startTime(entry->pid) != entry->started) {
            // Its process is gone (killed before it could remove its entry): swept.
            ::unlink(path.c_str());
            continue;
        }
        // One in another network (a container, a test host) listens on another loopback.
        if (entry->network == network) entries.push_back(*entry);
    }
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

std::vector<DiscoveredInstance> instances() {
    std::vector<DiscoveredInstance> found;
    for (const auto& entry : list()) found.push_back({entry.name, InstanceEndpoint::address("127.0.0.1", entry.port)});
    return found;
}

std::vector<DiscoveredInstance> joined(std::vector<DiscoveredInstance> local, const std::vector<DiscoveredInstance>& found) {
    std::set<std::string> names;
    for (const auto& instance : local) names.insert(instance.name);
    for (const auto& instance : found)
        if (!names.contains(instance.name)) local.push_back(instance);
    std::ranges::stable_sort(local, [](const DiscoveredInstance& a, const DiscoveredInstance& b) { return a.name < b.name; });
    return local;
}

InstanceBrowser::Search search(bool network, DnsSd& dnsSd) {
    using Search = InstanceBrowser::Search;
    auto parts = Search::make(Search::Buffering::unbounded);
    auto strand = asio::make_strand(UtilityPool::shared());
    auto stop = std::make_shared<MergeStop>();
    // Set before the task starts, so a consumer that stops at once still ends the search.
    parts.continuation.onTermination([strand, stop](Search::Termination) {
        asio::post(strand, [stop] {
            stop->stopped = true;
            if (!stop->done) stop->signal.emit(asio::cancellation_type::terminal);
        });
    });
    auto work = merge(InstanceBrowser::search(network, dnsSd), parts.continuation, stop, &dnsSd);
    auto slot = stop->signal.slot();
    asio::co_spawn(strand, std::move(work),
                   asio::bind_cancellation_slot(slot, [stop](std::exception_ptr) { stop->done = true; }));
    return std::move(parts.stream);
}

std::string searchProblem(DnsSd& dnsSd) {
    DnsSd::BrowseRequest request;
    request.type = std::string(InstanceWire::serviceType);
    request.domain = std::string(InstanceWire::serviceDomain);
    asio::io_context io;
    auto started = dnsSd.browse(request, io.get_executor(), [](const DnsSd::BrowseReply&) {});
    if (started) return "avahi-daemon ended the search with an error";
    return "Avahi error " + std::to_string(started.error().code) + ": " + started.error().text;
}

}  // namespace LocalInstances

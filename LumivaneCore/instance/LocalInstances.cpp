#include "instance/LocalInstances.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Platform/AtomicFile.hpp"
#include "Platform/Directories.hpp"
#include "Platform/FileLock.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/ProcessInfo.hpp"
#include "Platform/UniqueFd.hpp"
#include "diagnostics/AppLog.hpp"
#include "instance/InstanceWire.hpp"

namespace LocalInstances {
namespace {

std::string reasonText(const std::optional<DnsSd::Error>& problem) {
    if (!problem) return "avahi-daemon ended the search with an error";
    return "Avahi error " + std::to_string(problem->code) + ": " + problem->text;
}

bool daemonInstalled() {
    std::error_code error;
    return std::filesystem::exists("/usr/sbin/avahi-daemon", error);
}

constexpr std::string_view entrySuffix = ".instance";

/// The entry this process wrote, for remove(); empty when none. Its descriptor holds the entry's
/// lock for as long as the entry stands: that is what tells others that its process runs.
std::mutex ownLock;
std::string ownPath;
UniqueFd ownEntry;
/// Why this process's last add() failed; none after one that succeeded.
std::optional<FileError> ownFailure;

/// An entry is a line of JSON of a hundred bytes or so: a larger file is none, and is not read.
constexpr off_t maxEntryBytes = 4096;
/// Entries are renamed into place whole, so one that does not parse never will; it is swept
/// only after this long all the same, in case a writer writes in place.
constexpr auto unparsedGrace = std::chrono::seconds(5);

/// The calling thread's network namespace, as the kernel names it (a thread may have joined another
/// one than its process's); empty when it cannot be read.
std::string networkNamespace() {
    char name[64];
    const ssize_t n = ::readlink("/proc/thread-self/ns/net", name, sizeof name);
    return n > 0 && static_cast<size_t>(n) < sizeof name ? std::string(name, static_cast<size_t>(n)) : std::string();
}

std::optional<Entry> parse(std::string_view text) {
    try {
        const auto json = nlohmann::json::parse(text);
        Entry entry;
        entry.name = json.at("name").get<std::string>();
        entry.port = json.at("port").get<uint16_t>();
        entry.pid = json.at("pid").get<int32_t>();
        entry.started = json.at("started").get<uint64_t>();
        entry.network = json.at("network").get<std::string>();
        // Entries written before stores were named have none.
        if (const auto store = json.find("store"); store != json.end()) entry.store = store->get<std::string>();
        if (entry.name.empty() || entry.port == 0 || entry.pid <= 0) return std::nullopt;
        return entry;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

/// What a file of the folder turned out to be.
struct Reading {
    enum class Kind {
        entry,
        /// Never an entry: a link, a FIFO, a device, a file too large, text that does not parse.
        none,
        /// Not readable now (out of descriptors, an I/O error); maybe on the next look.
        unreadable,
        /// Removed or replaced while it was looked at; the next look sees what stands.
        gone,
    };
    Kind kind = Kind::gone;
    Entry entry;
    /// A process holds the file's lock (an entry's process while it runs).
    bool held = false;
    /// The file itself as found (not what a link points to), for the sweep.
    struct stat info {};
};

/// Reads the entry at `path` without following a link, only from a regular file of an entry's
/// size and without blocking: a FIFO or a link to /dev/zero in its place must neither hang nor
/// flood the reader.
Reading read(const std::string& path) {
    Reading reading;
    const auto failed = [&](int code) {
        reading.kind = code == ENOENT  ? Reading::Kind::gone
                       : code == ELOOP ? Reading::Kind::none
                                       : Reading::Kind::unreadable;
        return reading;
    };
    if (::lstat(path.c_str(), &reading.info) != 0) return failed(errno);
    reading.kind = Reading::Kind::none;
    if (!S_ISREG(reading.info.st_mode) || reading.info.st_size > maxEntryBytes) return reading;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return failed(errno);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return failed(errno);
    if (opened.st_dev != reading.info.st_dev || opened.st_ino != reading.info.st_ino) return failed(ENOENT);
    reading.held = FileLock::held(file.get());
    // One byte more than an entry may have tells a file that grew since.
    std::string text(static_cast<size_t>(maxEntryBytes) + 1, '\0');
    size_t length = 0;
    while (length < text.size()) {
        const ssize_t n = retryInterrupted(
            [&] { return ::read(file.get(), text.data() + length, text.size() - length); });
        if (n < 0) return failed(errno);
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    if (length > static_cast<size_t>(maxEntryBytes)) return reading;
    text.resize(length);
    if (auto entry = parse(text)) {
        reading.kind = Reading::Kind::entry;
        reading.entry = std::move(*entry);
    }
    return reading;
}

/// Removes the file at `path` if it is still the one `found` describes: a process that wrote its
/// entry there since keeps it.
void removeIfSame(const std::string& path, const struct stat& found) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == found.st_dev && now.st_ino == found.st_ino)
        ::unlink(path.c_str());
}

/// Whether the file was last changed more than `age` ago (one changed "in the future" is not).
bool olderThan(const struct stat& info, std::chrono::seconds age) {
    return std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) > age;
}

/// The entry file of this process: its pid, which says little in another PID namespace, and a tag
/// of its own, drawn once, which no other live instance has.
std::string entryPath(const std::string& folder, int32_t pid) {
    static const std::string tag = FileLock::newTag();
    return folder + std::to_string(pid) + "-" + tag + std::string(entrySuffix);
}

/// What an entry's file name tells: the pid, and whether the name has a tag, for an entry that its
/// process holds locked (names of the pid alone are written by tools before the tags).
struct EntryName {
    int32_t pid = 0;
    bool tagged = false;
};

std::optional<EntryName> parseName(std::string_view name) {
    if (!name.ends_with(entrySuffix)) return std::nullopt;
    std::string_view stem = name.substr(0, name.size() - entrySuffix.size());
    EntryName parsed;
    if (const size_t dash = stem.find('-'); dash != std::string_view::npos) {
        if (!FileLock::isTag(stem.substr(dash + 1))) return std::nullopt;
        parsed.tagged = true;
        stem = stem.substr(0, dash);
    }
    const auto pid = IntegerText::parse<int32_t>(stem);
    if (!pid || *pid <= 0) return std::nullopt;
    parsed.pid = *pid;
    return parsed;
}

/// Goes through the folder: sweeps what list() and sweep() sweep (see the header), handing `dead`
/// each entry whose process is known gone before it goes, and collects the entries of running
/// processes of this network into `entries` when given.
void walk(std::vector<Entry>* entries, const std::function<void(const Entry&)>& dead) {
    const auto folder = directory();
    if (!folder) return;
    const auto names = Directories::entryNames(*folder);
    if (!names) return;
    const std::string network = networkNamespace();
    for (const auto& name : *names) {
        const std::string path = *folder + name;
        // An entry being written, or left half written by a process killed meanwhile.
        if (AtomicFile::isTemporary(name) && name.find(entrySuffix) != std::string::npos) {
            AtomicFile::removeAbandoned(path);
            continue;
        }
        const auto parsed = parseName(name);
        if (!parsed) continue;
        const Reading reading = read(path);
        if (reading.kind == Reading::Kind::gone) continue;
        if (reading.kind == Reading::Kind::entry && reading.entry.pid == parsed->pid) {
            // A tagged entry's process holds its lock while it runs, in whatever PID namespace;
            // one of the pid alone is its process while the pid holds the process that wrote it.
            const auto running = parsed->tagged ? std::nullopt : ProcessInfo::startTime(parsed->pid);
            const bool alive = parsed->tagged ? reading.held : running == reading.entry.started;
            if (!alive) {
                // Killed before it could remove its entry, or the pid was reused: swept. What it
                // names goes first: should this stop half-way, the entry still names it. A pid that
                // another process holds now is no proof that the store of that pid is free.
                if ((parsed->tagged || !running) && dead) dead(reading.entry);
                removeIfSame(path, reading.info);
            }
            // One in another network (a container, a test host) listens on another loopback.
            else if (entries && reading.entry.network == network)
                entries->push_back(reading.entry);
            continue;
        }
        // Not an entry to go by: skipped, and swept once it has had time to be whole and still is
        // none, or, of the pid alone, once no process holds the pid.
        const bool never = reading.kind != Reading::Kind::unreadable;
        const bool old = never && !reading.held && olderThan(reading.info, unparsedGrace);
        if (old || (!parsed->tagged && !ProcessInfo::startTime(parsed->pid))) removeIfSame(path, reading.info);
    }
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
            const auto problem = searchStartProblem(*dnsSd);
            const std::string why = reasonText(problem);
            AppLog::instance().info("instance search without avahi-daemon: " + why +
                                    "; this computer's instances only");
            out.yield(
                InstanceSearchUpdate::unavailable(instances(), why, searchProblemWords(problem, daemonInstalled())));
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
    if (const auto runtime = Directories::runtime()) {
        // Each folder made below it is held to the private rules, so no link stands on the way.
        if (auto made = Directories::ensurePrivateDirectory(*runtime + "/lumivane"); !made)
            return std::unexpected(made.error());
        folder = *runtime + "/lumivane/instances";
    } else {
        const auto temporary = Directories::privateTemporary();
        if (!temporary) return std::unexpected(temporary.error());
        folder = *temporary + "instances";
    }
    if (auto made = Directories::ensurePrivateDirectory(folder); !made) return std::unexpected(made.error());
    return folder + "/";
}

std::expected<void, FileError> add(const std::string& name, uint16_t port, const std::string& store) {
    std::lock_guard guard(ownLock);
    const auto failed = [](FileError error) {
        ownFailure = error;
        return std::unexpected(std::move(error));
    };
    const auto folder = directory();
    if (!folder) return failed(folder.error());
    const int32_t pid = static_cast<int32_t>(::getpid());
    const auto started = ProcessInfo::startTime(pid);
    if (!started)
        return failed(FileError{FileError::Kind::unreadable, "/proc/" + std::to_string(pid) + "/stat", 0,
                                "this process's start time cannot be read from /proc."});
    nlohmann::json json{
        {"name", name}, {"port", port}, {"pid", pid}, {"started", *started}, {"network", networkNamespace()}};
    if (!store.empty()) json["store"] = store;
    const std::string path = entryPath(*folder, pid);
    // Locked before it takes its name, and replacing the earlier entry of this process only.
    auto written = AtomicFile::writeLocked(path, json.dump() + "\n", 0600, AtomicFile::Placing::replace);
    if (!written) return failed(written.error());
    ownPath = path;
    ownEntry = std::move(*written);
    ownFailure.reset();
    return {};
}

std::optional<FileError> addFailure() {
    std::lock_guard guard(ownLock);
    return ownFailure;
}

void remove() {
    std::lock_guard guard(ownLock);
    if (ownPath.empty()) return;
    ::unlink(ownPath.c_str());
    ownPath.clear();
    ownEntry.reset();
}

std::vector<Entry> list() {
    std::vector<Entry> entries;
    walk(&entries, {});
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

void sweep(const std::function<void(const Entry&)>& dead) { walk(nullptr, dead); }

std::vector<DiscoveredInstance> instances() {
    std::vector<DiscoveredInstance> found;
    for (const auto& entry : list()) found.push_back({entry.name, InstanceEndpoint::address("127.0.0.1", entry.port)});
    return found;
}

std::vector<DiscoveredInstance> joined(std::vector<DiscoveredInstance> local,
                                       const std::vector<DiscoveredInstance>& found) {
    std::set<std::string> names;
    for (const auto& instance : local) names.insert(instance.name);
    for (const auto& instance : found)
        if (!names.contains(instance.name)) local.push_back(instance);
    std::ranges::stable_sort(local,
                             [](const DiscoveredInstance& a, const DiscoveredInstance& b) { return a.name < b.name; });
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

std::string searchProblem(DnsSd& dnsSd) { return reasonText(searchStartProblem(dnsSd)); }

std::string searchProblemWords(const std::optional<DnsSd::Error>& found, bool installed) {
    if (!found) return "avahi-daemon, which finds the others on the network, ended its search with an error";
    const DnsSd::Error& problem = *found;
    switch (problem.code) {
    case DnsSd::errorNoDaemon:
    case DnsSd::errorDisconnected:
        if (!installed)
            return "Avahi, which finds the others on the network, is not installed (sudo apt install avahi-daemon)";
        return "avahi-daemon, which finds the others on the network, is not running (sudo systemctl start "
               "avahi-daemon)";
    case DnsSd::errorAccessDenied:
    case DnsSd::errorNotPermitted:
        return "avahi-daemon, which finds the others on the network, does not allow this program to ask it";
    default: return "avahi-daemon could not look for the others on the network: " + problem.text;
    }
}

std::optional<DnsSd::Error> searchStartProblem(DnsSd& dnsSd) {
    DnsSd::BrowseRequest request;
    request.type = std::string(InstanceWire::serviceType);
    request.domain = std::string(InstanceWire::serviceDomain);
    asio::io_context io;
    auto started = dnsSd.browse(request, io.get_executor(), [](const DnsSd::BrowseReply&) {});
    if (started) return std::nullopt;
    return started.error();
}

}  // namespace LocalInstances

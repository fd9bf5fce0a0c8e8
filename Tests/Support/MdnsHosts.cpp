/*
 * Builds two hosts, "a" and "b", on one machine: each is a network and mount namespace kept alive
 * by a sleeping holder process, and a veth pair joins them. Each host gets its own D-Bus daemon
 * and an Avahi daemon on that bus. Commands reach a host through inside(), which puts nsenter with
 * the holder's pid in front of them. Without root, both hosts live in one shared user namespace.
 * The order matters: user namespace, holders, veth, addresses, buses, then Avahi; teardown stops
 * the daemons before the holders.
 */
#include "Support/MdnsHosts.hpp"

#include <cerrno>

#include <cstring>

#include <sched.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace TestSupport {

namespace {

using namespace std::chrono_literals;

// Daemons live in /usr/sbin, which a test's PATH may lack.
std::string findProgram(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string p(path);
        for (size_t start = 0;;) {
            const size_t end = p.find(':', start);
            // For the last entry `end` is npos, and the huge length that results is cut by substr
            // to the rest of the string.
            folders.push_back(p.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    folders.insert(folders.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    for (const auto& folder : folders) {
        const std::string candidate = folder + "/" + name;
        // An empty PATH entry is skipped; its candidate would otherwise be "/" plus the name, in
        // the root folder.
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // Thrown with the program's name, so a missing daemon shows up as such and not as a start that
    // timed out.
    throw std::runtime_error(name + " is not installed (scripts/setup installs it)");
}

std::string readOrEmpty(const std::string& path) {
    // Mostly used to build error messages, where a log that cannot be read must not replace the
    // failure being reported.
    try {
        return readFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

/// Whether the process `pid` comes to stand in a namespace of `kind` ("user", "net") other than
/// this process's, within a few seconds (unshare makes it before it runs its command).
bool entersOwnNamespace(pid_t pid, const std::string& kind) {
    // The link's text names the namespace by kind and inode, as in "net:[4026531840]", so two
    // processes share a namespace exactly when the texts are equal.
    const std::string mine = std::filesystem::read_symlink("/proc/self/ns/" + kind).string();
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    return eventually(
        [&] {
            std::error_code ec;
            auto theirs = std::filesystem::read_symlink(path, ec);
            // A link that cannot be read counts as not there yet, and the polling goes on until
            // the time is up.
            return !ec && theirs.string() != mine;
        },
        5s);
}

// Everything is allowed on a bus that only the test's own programs reach.
// `anonymous`: a client outside the user namespace shows another uid than the one the bus sees.
std::string busConfiguration(const std::string& socket, bool anonymous) {
    // EXTERNAL checks the uid the client claims against the one the socket shows. Across a user
    // namespace these differ, so ANONYMOUS is offered as well when `anonymous` is set.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
           socket + R"(</listen>
  <auth>EXTERNAL</auth>
)" + (anonymous ? "  <auth>ANONYMOUS</auth>\n  <allow_anonymous/>\n" : "") +
           R"(  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

std::string avahiConfiguration(const MdnsHosts::Host& host) {
    // Avahi is held to loopback and the host's veth end. Workstation and hardware records are off,
    // so these do not mix with the services a test publishes.
    return "[server]\n"
           "host-name=" +
           host.hostName +
           "\n"
           "domain-name=local\n"
           "use-ipv4=yes\n"
           "use-ipv6=yes\n"
           "allow-interfaces=lo," +
           host.interface +
           "\n"
           "enable-dbus=yes\n"
           "ratelimit-interval-usec=1000000\n"
           "ratelimit-burst=1000\n"
           "[wide-area]\n"
           "enable-wide-area=no\n"
           "[publish]\n"
           "publish-hinfo=no\n"
           "publish-workstation=no\n"
           "[reflector]\n"
           "enable-reflector=no\n";
}

}  // namespace

std::optional<std::string> MdnsHosts::unavailable() {
    // Root can make network and mount namespaces directly; another user first needs a user
    // namespace in which it is mapped to root. The probe tries the same kinds of namespace that
    // the constructor needs.
    const bool root = ::geteuid() == 0;
    const std::vector<std::string> probe = root ? std::vector<std::string>{"unshare", "--net", "--mount", "true"}
                                                : std::vector<std::string>{"unshare", "--user",  "--map-root-user",
                                                                           "--net",   "--mount", "true"};
    TempDir dir;
    try {
        // Exit code 0 means the namespaces could be made, and no value means available. Otherwise
        // the result is the reason, with the probe's command and output.
        if (runToEnd(probe, {}, dir.file("probe.log"), 10s) == 0) return std::nullopt;
    } catch (const std::exception& e) {
        return std::string("no namespaces: ") + e.what();
    }
    std::string command;
    for (const auto& a : probe) command += (command.empty() ? "" : " ") + a;
    return "no network namespaces on this machine (" + command + ": " + readOrEmpty(dir.file("probe.log")) + ")";
}

MdnsHosts::MdnsHosts() : root_(::geteuid() == 0) {
    // One folder per test program: the bus sockets keep their paths (see the header).
    folder_ = (std::filesystem::temp_directory_path() / ("lumivane-mdns-" + std::to_string(::getpid()))).string();
    // A pid can come round again, so a dead program's folder may already bear this name.
    std::filesystem::remove_all(folder_);
    // Folders of test programs that died without cleaning up.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("lumivane-mdns-", 0) != 0) continue;
        // The prefix has 14 characters, so "lumivane-mdns-4711" leaves "4711". The folder goes
        // only if the rest is all digits and /proc/4711 does not exist; folders of running test
        // programs stay.
        const std::string pid = name.substr(14);
        if (pid.find_first_not_of("0123456789") == std::string::npos && !std::filesystem::exists("/proc/" + pid)) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
    a_.host = {"a", "lumivane-a", "veth-a", "10.77.0.1", folder_ + "/a", "unix:path=" + folder_ + "/a/bus"};
    b_.host = {"b", "lumivane-b", "veth-b", "10.77.0.2", folder_ + "/b", "unix:path=" + folder_ + "/b/bus"};
    for (Node* n : {&a_, &b_}) std::filesystem::create_directories(n->host.folder + "/services");

    try {
        // Looked up before a process is started, so a missing program fails at once. The paths are
        // looked up again where the daemons start.
        const std::string avahi = findProgram("avahi-daemon");
        const std::string dbus = findProgram("dbus-daemon");
        (void)avahi;
        (void)dbus;
        if (!root_) {
            // One user namespace holds both hosts, so a veth can join them.
            userNamespace_ = std::make_unique<PeerProcess>(
                std::vector<std::string>{"unshare", "--user", "--map-root-user", "--", "setpriv", "--pdeathsig", "KILL",
                                         "--", "sleep", "infinity"},
                std::vector<std::string>{}, folder_ + "/userns.log");
            // The holders join this namespace by pid. Before unshare has made it, that pid still
            // stands in the test's own user namespace.
            if (!entersOwnNamespace(userNamespace_->pid(), "user")) {
                throw std::runtime_error("no user namespace: " + readOrEmpty(folder_ + "/userns.log"));
            }
        }
        makeHolder(a_);
        makeHolder(b_);
        // Run in host a, this leaves veth-a there and puts veth-b straight into the namespace of
        // b's holder, so both holders must exist by now.
        runOrThrow(a_, "veth pair",
                   "ip link add veth-a type veth peer name veth-b netns " + std::to_string(b_.holder->pid()));
        for (Node* n : {&a_, &b_}) {
            runOrThrow(*n, "addresses",
                       "ip addr add " + n->host.ipv4 + "/24 dev " + n->host.interface + " && ip link set " +
                           n->host.interface + " up");
        }
        // Each Avahi daemon connects to its host's bus, so both buses must be listening first.
        for (Node* n : {&a_, &b_}) startBus(*n);
        for (Node* n : {&a_, &b_}) startAvahi(*n);
        // The test's own process now uses host a's bus as its system bus. Done last, so a failed
        // set-up leaves the environment as it was.
        busEnv_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", a_.host.busAddress);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the processes are ended here
        // in its order: daemons, holder, then the user namespace.
        for (Node* n : {&a_, &b_}) {
            n->avahi.reset();
            n->bus.reset();
            n->holder.reset();
        }
        userNamespace_.reset();
        throw;
    }
}

MdnsHosts::~MdnsHosts() {
    // The variable goes first, so that this process no longer points at a bus that is about to
    // end.
    busEnv_.reset();
    for (Node* n : {&a_, &b_}) {
        n->avahi.reset();
        n->bus.reset();
    }
    // The namespaces, and the veth with them, go with their last process.
    for (Node* n : {&a_, &b_}) n->holder.reset();
    userNamespace_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

MdnsHosts::Node& MdnsHosts::node(const Host& host) { return host.label == "a" ? a_ : b_; }

std::vector<std::string> MdnsHosts::enter(const Node& n) const {
    // Host a's prefix reads "nsenter -t <pid> -n -m --" for root. Others join the user namespace
    // as well, which gives them the rights to enter the other two. The holder must be running.
    std::vector<std::string> argv{"nsenter", "-t", std::to_string(n.holder->pid())};
    if (!root_) argv.insert(argv.end(), {"-U", "--preserve-credentials"});
    argv.insert(argv.end(), {"-n", "-m", "--"});
    return argv;
}

void MdnsHosts::makeHolder(Node& n) {
    std::vector<std::string> argv;
    if (!root_) {
        // Joining the shared user namespace before unshare makes it the owner of both hosts'
        // network namespaces, so one host may place a veth end in the other.
        argv = {"nsenter", "-t", std::to_string(userNamespace_->pid()), "-U", "--preserve-credentials", "--"};
    }
    // The parent-death signal is set last: entering a user namespace would clear it.
    argv.insert(argv.end(),
                {"unshare", "--net", "--mount", "--", "setpriv", "--pdeathsig", "KILL", "--", "sleep", "infinity"});
    n.holder = std::make_unique<PeerProcess>(argv, std::vector<std::string>{}, n.host.folder + "/holder.log");
    // Until unshare has run, the holder still stands in the test's own network, and the set-up
    // script would act on that.
    if (!entersOwnNamespace(n.holder->pid(), "net")) {
        throw std::runtime_error("host " + n.host.label +
                                 ": no network namespace: " + readOrEmpty(n.host.folder + "/holder.log"));
    }
    // Addresses usable at once (no duplicate detection), /run private, and none of this
    // machine's static Avahi services.
    std::string script = "sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 2>/dev/null; "
                         "mount -t tmpfs tmpfs /run && ip link set lo up && "
                         "if [ -d /etc/avahi/services ]; then mount --bind " +
                         n.host.folder + "/services /etc/avahi/services; fi";
    if (!root_) {
        // avahi-daemon insists that its runtime folder belong to the user "avahi", and the user
        // namespace maps only root: inside the host, "avahi" is root.
        writeFile(n.host.folder + "/passwd", "root:x:0:0:root:/root:/bin/sh\navahi:x:0:0:avahi:/run:/bin/false\n");
        writeFile(n.host.folder + "/group", "root:x:0:\navahi:x:0:\n");
        // These mounts exist only in the host's mount namespace; the machine's own files keep
        // their content.
        script += " && mount --bind " + n.host.folder + "/passwd /etc/passwd && mount --bind " + n.host.folder +
                  "/group /etc/group";
    }
    runOrThrow(n, "set-up", script);
}

void MdnsHosts::runOrThrow(const Node& n, const std::string& step, const std::string& script) {
    auto argv = enter(n);
    argv.insert(argv.end(), {"sh", "-c", script});
    const std::string log = n.host.folder + "/steps.log";
    // The steps of a host share one log. Its length before this step lets the error quote only
    // what the step added: with 120 bytes held before, the message starts at byte 120.
    const auto before = readOrEmpty(log).size();
    if (runToEnd(argv, {}, log, 20s) != 0) {
        throw std::runtime_error("host " + n.host.label + ": " + step + " failed: " + readOrEmpty(log).substr(before));
    }
}

void MdnsHosts::startBus(Node& n) {
    const std::string socket = n.host.folder + "/bus";
    const std::string config = n.host.folder + "/bus.conf";
    // Without root the bus runs in the user namespace and sees other uids than its clients outside
    // it, hence the anonymous access.
    writeFile(config, busConfiguration(socket, !root_));
    n.bus = std::make_unique<PeerProcess>(
        inside(n.host, {findProgram("dbus-daemon"), "--config-file=" + config, "--nofork", "--nopidfile"}),
        std::vector<std::string>{}, n.host.folder + "/dbus.log");
    // The socket file is the sign of readiness: the daemon makes it when it starts to listen.
    if (!eventually([&] { return std::filesystem::exists(socket); }, 10s)) {
        throw std::runtime_error("host " + n.host.label +
                                 ": dbus-daemon did not start: " + readOrEmpty(n.host.folder + "/dbus.log"));
    }
}

void MdnsHosts::startAvahi(Node& n) {
    const std::string config = n.host.folder + "/avahi.conf";
    writeFile(config, avahiConfiguration(n.host));
    const std::string log = n.host.folder + "/avahi.log";
    const std::string ready = "Server startup complete";
    // The log may still hold the ready line of an earlier start. After stopAvahi() and a new
    // start, one line is already there, and only a second one counts as ready.
    const size_t before = count(readOrEmpty(log), ready);
    n.avahi = std::make_unique<PeerProcess>(inside(n.host, {findProgram("avahi-daemon"), "-f", config, "--no-drop-root",
                                                            "--no-chroot", "--no-rlimits", "--no-proc-title"}),
                                            std::vector<std::string>{}, log);
    // wait(0ms) ends the polling early when the daemon exits, rather than using up the 15 s; the
    // pid check after it then reports the failed start.
    if (!eventually([&] { return count(readOrEmpty(log), ready) > before || n.avahi->wait(0ms); }, 15s) ||
        n.avahi->pid() < 0) {
        throw std::runtime_error("host " + n.host.label + ": avahi-daemon did not start: " + readOrEmpty(log));
    }
}

std::vector<std::string> MdnsHosts::inside(const Host& host, const std::vector<std::string>& argv) const {
    const Node& n = host.label == "a" ? a_ : b_;
    auto out = enter(n);
    // setpriv comes after nsenter because entering a user namespace clears the parent-death
    // signal. env then points the command at this host's bus in place of the machine's.
    out.insert(out.end(),
               {"setpriv", "--pdeathsig", "KILL", "--", "env", "DBUS_SYSTEM_BUS_ADDRESS=" + host.busAddress});
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

int MdnsHosts::run(const Host& host, const std::vector<std::string>& argv, std::string& output,
                   std::chrono::milliseconds patience) const {
    TempDir dir;
    const int code = runToEnd(inside(host, argv), {}, dir.file("output"), patience);
    // Filled whatever the exit code, so a caller can show what a failed command printed. Earlier
    // content of `output` is replaced.
    output = readOrEmpty(dir.file("output"));
    return code;
}

std::unique_ptr<PeerProcess> MdnsHosts::start(const Host& host, const std::vector<std::string>& argv,
                                              const std::string& outputFile) const {
    return std::make_unique<PeerProcess>(inside(host, argv), std::vector<std::string>{}, outputFile);
}

// The bus and the holder stay, so startAvahi() can bring the daemon back on the same host.
void MdnsHosts::stopAvahi(const Host& host) { node(host).avahi.reset(); }

void MdnsHosts::startAvahi(const Host& host) { startAvahi(node(host)); }

int MdnsHosts::interfaceIndex(const Host& host) const {
    std::string out;
    run(host, {"ip", "-o", "link", "show", host.interface}, out);
    // The one-line form begins with the index: "3: veth-a@if2: ..." gives 3.
    const auto colon = out.find(':');
    if (colon == std::string::npos) throw std::runtime_error("no " + host.interface + ": " + out);
    return std::stoi(out.substr(0, colon));
}

std::string MdnsHosts::linkLocalAddress(const Host& host) const {
    std::string out;
    run(host, {"ip", "-o", "-6", "addr", "show", "dev", host.interface, "scope", "link"}, out);
    const auto start = out.find("inet6 ");
    // A missing "inet6 " passes npos on to `end`, so the one check below covers both searches.
    const auto end = start == std::string::npos ? start : out.find('/', start);
    if (end == std::string::npos) throw std::runtime_error("no link-local address on " + host.interface + ": " + out);
    // Skips the 6 characters of "inet6 " and stops before the prefix length: in "inet6 fe80::1/64"
    // the slash is at 13, so 7 characters, "fe80::1", are returned.
    return out.substr(start + 6, end - start - 6);
}

std::optional<std::string> MdnsHosts::enterNetwork(const Host& host) const {
    const Node& n = host.label == "a" ? a_ : b_;
    const std::string path = "/proc/" + std::to_string(n.holder->pid()) + "/ns/net";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    // setns moves only the calling thread, and threads it starts later inherit the network;
    // threads already running stay where they were. No value returned means it joined.
    const int joined = ::setns(fd, CLONE_NEWNET);
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (joined != 0) return "cannot join host " + host.label + "'s network: " + std::strerror(error);
    return std::nullopt;
}

}  // namespace TestSupport

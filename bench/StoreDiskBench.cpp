// The disk a capture's store takes under its cap, counted as journald counts SystemMaxUse: the
// database, its write-ahead log and its shared index together. A source writes console records
// through a drain into a CaptureSession under a 20 MB cap for a while, live and as a file load
// (large transactions), with 0 and then 4 threads searching the store as the tool's search_logs does (a connection per
// search, the newest 100 matches of a word and their rows); a thread samples the three files' sizes every millisecond.
// Prints the peak of their total against the cap, and what the log and the index held then.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "ConsoleRows.hpp"
#include "Platform/Directories.hpp"
#include "Platform/Signals.hpp"
#include "capture/CaptureSession.hpp"
#include "capture/SourceDrain.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "store/EventStore.hpp"
#include "store/QueryParser.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t capBytes = 20'000'000;

int64_t sizeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
}

struct Peak {
    int64_t total = 0, database = 0, log = 0, index = 0;
};

struct Run {
    Peak peak;
    int64_t rows = 0;
    int64_t searches = 0;
    int64_t dropped = 0;
};

Run capture(const std::string& path, int searchers, double seconds, const std::string& chunk, bool fileLoad) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    auto owner = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    if (!owner) std::exit(1);
    owner->close();

    auto drain = std::make_shared<SourceDrain>(SourceDrain::defaultLimit);
    int source[2];
    if (::pipe2(source, O_CLOEXEC) != 0) std::exit(1);
    CaptureSession session(path, SourceDescriptor::console());
    session.setMaxBytes(capBytes);
    session.setFileLoad(fileLoad);
    std::promise<void> done;
    session.run(
        drain->start(source[0]), [] { return std::make_unique<ConsoleDecoder>(); }, [&] { done.set_value(); });

    std::atomic<bool> over{false};
    std::atomic<int64_t> searches{0};
    Peak peak;
    std::thread sampler([&] {
        while (!over) {
            Peak now{0, sizeOf(path), sizeOf(path + "-wal"), sizeOf(path + "-shm")};
            now.total = now.database + now.log + now.index;
            if (now.total > peak.total) peak = now;
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::thread> searching;
    for (int i = 0; i < searchers; ++i) {
        searching.emplace_back([&, i] {
            const char* words[] = {"finished", "status", "request", "user7"};
            const LogQuery query = QueryParser::parse(words[i % 4], SourceDescriptor::console(), false);
            while (!over) {
                auto store = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
                if (!store) continue;
                if (const auto matches = store->reader().countAndNewest(query, 100))
                    (void)store->reader().fetch(matches->newest);
                ++searches;
            }
        });
    }
    const auto deadline = Clock::now() +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < deadline) {
        const char* data = chunk.data();
        size_t left = chunk.size();
        while (left > 0) {
            const ssize_t n = ::write(source[1], data, left);
            if (n <= 0) break;
            data += n;
            left -= static_cast<size_t>(n);
        }
    }
    ::close(source[1]);
    done.get_future().wait();
    over = true;
    sampler.join();
    for (auto& thread : searching) thread.join();
    auto reader = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
    Run run{peak, reader ? reader->reader().maxSeq().value_or(0) : 0, searches.load(), drain->stats().droppedLines};
    reader.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    Signals::ignoreBrokenPipe();
    auto tmp = Directories::privateTemporary();
    if (!tmp) return 1;
    const double seconds = argc > 1 ? std::stod(argv[1]) : 20;
    std::string chunk;
    for (int i = 0; i < 20'000; ++i) chunk += BenchSupport::consoleLine(i);
    const std::string path = *tmp + "store-disk-bench.sqlite";
    fmt::print("a live capture under a {:.0f} MB cap for {:g} s; the peak of database + -wal + -shm\n",
               static_cast<double>(capBytes) / 1e6, seconds);
    for (const auto& [searchers, fileLoad] : {std::pair{0, false}, {4, false}, {0, true}, {4, true}}) {
        const Run run = capture(path, searchers, seconds, chunk, fileLoad);
        fmt::print(
            "{}, {} searcher(s): peak {:.1f} MB = {:.2f}x the cap (database {:.1f} MB, -wal {:.1f} MB, -shm {:.2f} "
            "MB); {} rows stored, {} lines dropped, {} searches\n",
            fileLoad ? "file load" : "live", searchers, static_cast<double>(run.peak.total) / 1e6,
            static_cast<double>(run.peak.total) / static_cast<double>(capBytes),
            static_cast<double>(run.peak.database) / 1e6, static_cast<double>(run.peak.log) / 1e6,
            static_cast<double>(run.peak.index) / 1e6, run.rows, run.dropped, run.searches);
    }
    return 0;
}

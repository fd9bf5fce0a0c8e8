// The capture pipeline end to end: a writer -> SourceDrain -> pipe -> CaptureSession (console
// decoder) -> store, beside `cat` moving the same bytes through pipes and the store alone
// inserting the same rows; then the latency from a line written to its row being visible to
// another connection.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "ConsoleRows.hpp"
#include "capture/CaptureSession.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "Platform/Directories.hpp"
#include "store/EventStore.hpp"
#include "Platform/Signals.hpp"
#include "capture/SourceDrain.hpp"

// Four stages run one after another on the same generated text, which is built in memory first so
// that making it is never timed. The full pipeline comes first, then cat as a reference, then
// direct inserts, then single lines timed one by one. Closing a write end is what ends each
// reader: the session callbacks and cat's exit all wait for that end of file. The last stage
// writes into the database the first one filled, so its counts continue from there.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using BenchSupport::consoleLine;

// A pipe may take only part of a write: if 65536 of 100000 bytes go in, the next turn offers the
// other 34464. An error or a zero result ends the loop without a report.
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Close-on-exec keeps the spawned cat from inheriting the parent's pipe ends. If cat held a copy
// of its own input's write end, it would never see end of file. The two ends it does need survive
// as descriptors 0 and 1, because dup2 makes copies without that flag.
void pipeOrDie(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
}

double catThroughPipes(const std::string& bytes) {
    int in[2], out[2];
    pipeOrDie(in);
    pipeOrDie(out);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>("cat"), nullptr};
    pid_t pid;
    // The clock covers starting cat as well as moving the bytes, and stops only after its exit has
    // been collected.
    const auto start = Clock::now();
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) return 0;
    // The parent then gives up its copies of the child's ends. With out[1] still open here, the
    // read loop below would not get end of file when cat exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Writing needs its own thread: both pipes hold a bounded amount, so writing everything before
    // reading would block this thread and cat on each other.
    std::thread writer([&] {
        writeAll(in[1], bytes.data(), bytes.size());
        ::close(in[1]);
    });
    std::vector<char> buffer(1 << 16);
    while (::read(out[0], buffer.data(), buffer.size()) > 0) {}
    writer.join();
    ::close(out[0]);
    int status;
    ::waitpid(pid, &status, 0);
    return seconds(Clock::now() - start);
}

}  // namespace

int main() {
    Signals::ignoreBrokenPipe();
    // File names are appended to this path without a separator, so it has to end in one.
    auto tmp = Directories::privateTemporary();
    if (!tmp) return 1;
    const int lines = 400'000;
    std::string bytes;
    for (int i = 0; i < lines; ++i) bytes += consoleLine(i);
    const double mb = static_cast<double>(bytes.size()) / 1e6;
    fmt::print("input: {} lines, {:.1f} MB of console records\n", lines, mb);

    // Pipeline: the drain's limit is large enough that nothing drops, so the rate is the pipeline's.
    const std::string path = *tmp + "capture-bench.sqlite";
    // Rows left in an old file would be added to the counts below.
    std::remove(path.c_str());
    auto owner = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    auto drain = std::make_shared<SourceDrain>(1ll << 30);
    int source[2];
    pipeOrDie(source);
    CaptureSession session(path, SourceDescriptor::console());
    std::promise<void> done;
    const auto start = Clock::now();
    session.run(
        drain->start(source[0]), [] { return std::make_unique<ConsoleDecoder>(); }, [&] { done.set_value(); });
    std::thread writer([&] {
        writeAll(source[1], bytes.data(), bytes.size());
        ::close(source[1]);
    });
    // The clock stops when the session reports its end, so it includes whatever is decoded and
    // stored after the writer has closed its pipe.
    done.get_future().wait();
    const double pipeline = seconds(Clock::now() - start);
    writer.join();
    const int64_t stored = owner->reader().count().value();
    fmt::print("pipeline (writer -> drain -> session -> store): {:.2f} s, {:.0f} lines/s, {:.1f} MB/s, stored {} rows, "
               "dropped {}, drain peak {:.1f} MB\n",
               pipeline, lines / pipeline, mb / pipeline, stored, drain->stats().droppedLines,
               static_cast<double>(drain->stats().peakBytes) / 1e6);

    const double cat = catThroughPipes(bytes);
    fmt::print("cat through pipes:                              {:.2f} s, {:.0f} lines/s, {:.1f} MB/s\n", cat,
               lines / cat, mb / cat);

    // The store alone, same rows, batches of 1024.
    ConsoleDecoder decoder;
    // Decoding the whole text in one call before the clock starts leaves only the inserts in the
    // store's time.
    auto rows = decoder.consume(bytes);
    const std::string storeOnlyPath = *tmp + "capture-bench-store.sqlite";
    std::remove(storeOnlyPath.c_str());
    auto storeOnly = EventStore::open(storeOnlyPath, true, SourceDescriptor::console()).value_or(nullptr);
    const auto storeStart = Clock::now();
    // The last batch is cut to what is left: 400000 rows make 390 full batches and one of 640.
    for (size_t i = 0; i < rows.size(); i += 1024)
        storeOnly->writer().insert(std::span<const LogRow>(rows).subspan(i, std::min<size_t>(1024, rows.size() - i)));
    const double storeTime = seconds(Clock::now() - storeStart);
    fmt::print("store only (insert, batches of 1024):           {:.2f} s, {:.0f} rows/s\n", storeTime,
               static_cast<double>(rows.size()) / storeTime);
    // With equal row counts the rates' ratio is the inverse of the times' ratio: 2 s for the store
    // and 4 s for the pipeline print 0.50.
    fmt::print("pipeline / store-only rate: {:.2f}\n", storeTime / pipeline);

    // Latency: one line at a time into a running session; a second connection polls for it.
    int live[2];
    pipeOrDie(live);
    std::promise<void> liveDone;
    CaptureSession latencySession(path, SourceDescriptor::console());
    latencySession.run(
        live[0], [] { return std::make_unique<ConsoleDecoder>(); }, [&] { liveDone.set_value(); });
    std::vector<double> latencies;
    // The baseline includes the rows of the pipeline run. Each line must add exactly one row,
    // since seen goes up by one per line.
    int64_t seen = owner->reader().count().value();
    for (int i = 0; i < 200; ++i) {
        const std::string line = consoleLine(lines + i);
        const auto written = Clock::now();
        writeAll(live[1], line.data(), line.size());
        while (owner->reader().count().value() <= seen) std::this_thread::sleep_for(200us);
        latencies.push_back(seconds(Clock::now() - written) * 1000);
        ++seen;
        // Pauses of 5 to 24 ms keep the lines apart and out of a fixed rhythm.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 20));
    }
    ::close(live[1]);
    liveDone.get_future().wait();
    // Sorting turns positions into percentiles: of 200 values the median is index 100 and p99 is
    // index 198, the second largest.
    std::sort(latencies.begin(), latencies.end());
    fmt::print("latency line -> visible to another connection: median {:.1f} ms, p99 {:.1f} ms (200 lines)\n",
               latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100]);

    owner.reset();
    storeOnly.reset();
    for (const auto& p : {path, storeOnlyPath})
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((p + suffix).c_str());
    return 0;
}

// Records a fresh capture from the COVESA dlt-daemon installed on this machine (kept on
// 127.0.0.1, its pipes, sockets and files in a temporary folder, no UDP) and holds the decoder to what the
// daemon was sent and to what `dlt-convert -a` makes of the same file, whole and damaged. The daemon's TCP stream
// is read at the same time, so bare messages are checked against the recorded ones too. The
// library's example program dlt-example-user is recorded the same way, and libdlt itself writes
// arguments with names and units, all held to what dlt-convert -a prints.
//
// LUMIVANE_DLT_FIXTURE_DIR=<folder> also writes the recordings and dlt-convert's text there as
// daemon-capture.dlt/.txt and example-user-capture.dlt/.txt (how Tests/Fixtures/dlt/ was made).
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "Support/DLTConvertText.hpp"
#include "Support/DLTDaemon.hpp"
#include "decoders/DLTDecoder.hpp"
#include "Support/PeerProcess.hpp"
#include "transports/SocketTransport.hpp"
#include "Support/TestSupport.hpp"

namespace dlt_decoder_peer_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::TempDir;

struct Sent {
    std::string app, context, verbosity;
    LumivaneLogLevel level;
    std::vector<std::string> lines;
};

const std::vector<Sent> sentTable = {
    {"NAV", "ROUT", "FATAL", LumivaneLogLevel::Fatal, {"route engine stopped: code 7"}},
    {"HMI", "DISP", "ERROR", LumivaneLogLevel::Error, {"display timeout", "frame dropped"}},
    {"AUD", "MIX", "WARN", LumivaneLogLevel::Warning, {"volume clipped at 0.98"}},
    {"SYS",
     "BOOT",
     "INFO",
     LumivaneLogLevel::Info,
     {"booted in 3.2 s", "k\xC3\xBCrzlich \xE2\x9C\x93 gestartet", "key=value: with a colon", "",
      "a long line that runs past sixty-four bytes, so that nothing depends on its length at all"}},
    {"DIAG", "DTC", "DEBUG", LumivaneLogLevel::Debug, {"dtc P0420 cleared"}},
    {"TRC", "T1", "VERBOSE", LumivaneLogLevel::Trace, {"enter poll()", "leave poll()"}},
};

size_t sentLineCount() {
    size_t count = 0;
    for (const auto& sent : sentTable) count += sent.lines.size();
    return count;
}

bool isSentApp(const LogRow& row) {
    for (const auto& sent : sentTable)
        if (row.s1 == sent.app) return true;
    return false;
}

std::vector<LogRow> sentRows(const std::vector<LogRow>& rows) {
    std::vector<LogRow> kept;
    for (const auto& row : rows)
        if (isSentApp(row)) kept.push_back(row);
    return kept;
}

constexpr double tcpClock = 1'234'567.0;

std::vector<LogRow> decodeInSlices(std::string_view bytes, size_t slice, double now = tcpClock) {
    DLTDecoder decoder([now] { return now; });
    std::vector<LogRow> rows;
    for (size_t pos = 0; pos < bytes.size(); pos += slice) {
        auto more = decoder.consume(bytes.substr(pos, slice));
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

struct Recording {
    std::string file;      // path of the .dlt file dlt-receive wrote
    std::string tcpBytes;  // what the daemon sent our own TCP client
};

/// Waits for dlt-receive's first bytes in `file`: the daemon greets every new client with a
/// connection-info message.
bool recordedSomething(const std::string& file) {
    return TestSupport::eventually([&] {
        std::error_code ignored;
        return std::filesystem::file_size(file, ignored) > 0 && !ignored;
    });
}

/// Starts a daemon, connects our client (through SocketTransport, as a DLT source does) and
/// dlt-receive, sends `sentTable` through dlt-adaptor-stdin and stops everything once both
/// have every sent line.
Recording record(const TempDir& dir) {
    TestSupport::DLTDaemon daemon(dir);
    const auto tcp = SocketTransport::connect("127.0.0.1", daemon.port(), 5);
    if (!tcp) throw std::runtime_error("cannot connect to dlt-daemon: " + tcp.error().message());

    Recording recording{dir.file("capture.dlt"), {}};
    TestSupport::PeerProcess receiver(
        {"dlt-receive", "-o", recording.file, "-p", std::to_string(daemon.port()), "127.0.0.1"}, {},
        dir.file("receive.out"));
    if (!recordedSomething(recording.file)) throw std::runtime_error("dlt-receive recorded nothing");

    for (const auto& sent : sentTable)
        if (daemon.sendLines(sent.lines, sent.app, sent.context, sent.verbosity) != 0)
            throw std::runtime_error("dlt-adaptor-stdin failed: " + TestSupport::readFile(dir.file("adaptor.out")));

    const auto haveAll = [](std::string_view bytes) {
        return sentRows(decodeInSlices(bytes, bytes.size() + 1)).size() >= sentLineCount();
    };
    for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
        pollfd wanted{tcp->get(), POLLIN, 0};
        if (::poll(&wanted, 1, 20) > 0) {
            char buffer[65536];
            const ssize_t n = ::read(tcp->get(), buffer, sizeof buffer);
            if (n > 0) recording.tcpBytes.append(buffer, static_cast<size_t>(n));
        }
        if (haveAll(recording.tcpBytes) && haveAll(TestSupport::readFile(recording.file))) break;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the daemon did not pass on every sent line");
    }
    return recording;
}

/// Records `count` lines sent by one application; returns the file dlt-receive wrote.
std::string recordLines(const TempDir& dir, int count) {
    TestSupport::DLTDaemon daemon(dir);
    const std::string file = dir.file("bulk.dlt");
    TestSupport::PeerProcess receiver({"dlt-receive", "-o", file, "-p", std::to_string(daemon.port()), "127.0.0.1"}, {},
                                      dir.file("receive.out"));
    if (!recordedSomething(file)) throw std::runtime_error("dlt-receive recorded nothing");
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back("bulk line " + std::to_string(i) + " of the damage table");
    if (daemon.sendLines(lines, "BULK", "LINE") != 0) throw std::runtime_error("dlt-adaptor-stdin failed");
    const auto bulkRows = [&] {
        size_t n = 0;
        for (const auto& row : decodeInSlices(TestSupport::readFile(file), 65536)) n += row.s1 == "BULK";
        return n;
    };
    if (!TestSupport::eventually([&] { return bulkRows() >= static_cast<size_t>(count); }, 20s))
        throw std::runtime_error("the daemon did not pass on every line");
    return TestSupport::readFile(file);
}

/// How many messages `dlt-convert -a` prints for the file (whatever its exit status).
size_t dltConvertCount(const std::string& file) {
    FILE* pipe = ::popen(("TZ=UTC dlt-convert -a '" + file + "' 2>/dev/null").c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run dlt-convert");
    size_t count = 0;
    char line[65536];
    while (std::fgets(line, sizeof line, pipe))
        if (std::isdigit(static_cast<unsigned char>(line[0])) && std::strstr(line, " ") && std::strchr(line, '/'))
            ++count;
    ::pclose(pipe);
    return count;
}

/// Our rows for the whole file, read in 64 KiB slices and the input ended as a file load ends it.
std::vector<LogRow> decodeFile(std::string_view bytes) {
    DLTDecoder decoder([] { return tcpClock; });
    std::vector<LogRow> rows;
    for (size_t pos = 0; pos < bytes.size(); pos += 65536) {
        auto more = decoder.consume(bytes.substr(pos, 65536));
        rows.insert(rows.end(), more.begin(), more.end());
    }
    auto last = decoder.finish();
    rows.insert(rows.end(), last.begin(), last.end());
    return rows;
}

TEST(DLTDecoderPeerTest, DamagedRecordingsLoadAtLeastWhatDLTConvertReads) {
    TempDir dir;
    const std::string clean = recordLines(dir, 200);
    std::vector<size_t> offsets;
    for (size_t at = 0; at + 20 <= clean.size();) {
        offsets.push_back(at);
        at += 16 + (static_cast<uint8_t>(clean[at + 18]) << 8 | static_cast<uint8_t>(clean[at + 19]));
    }
    ASSERT_GE(offsets.size(), 200u);
    const size_t messages = offsets.size();
    const auto withLength = [&](uint16_t length) {
        std::string damaged = clean;
        damaged[offsets[10] + 18] = static_cast<char>(length >> 8);
        damaged[offsets[10] + 19] = static_cast<char>(length & 0xFF);
        return damaged;
    };
    const auto flipped = [&](uint32_t seed) {
        // 0.5% of the bits, chosen by a fixed seed so that a failure can be repeated.
        std::mt19937 random(seed);
        std::string damaged = clean;
        const size_t bits = damaged.size() * 8;
        for (size_t n = 0; n < bits / 200; ++n) {
            const size_t bit = random() % bits;
            damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
        }
        return damaged;
    };
    struct Case {
        std::string name;
        std::string bytes;
        size_t atLeast;  // whatever dlt-convert reads, we read no fewer than this
    };
    std::vector<Case> cases{
        {"one payload byte of message 10 deleted", std::string(clean).erase(offsets[11] - 2, 1), messages - 1},
        {"length of message 10 set to 200", withLength(200), messages - 1},
    };
    for (uint32_t seed = 1; seed <= 5; ++seed)
        cases.push_back({"0.5% of bits flipped, seed " + std::to_string(seed), flipped(seed), 0});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("damaged.dlt");
        TestSupport::writeFile(file, c.bytes);
        const size_t theirs = dltConvertCount(file);
        const size_t ours = decodeFile(c.bytes).size();
        std::printf("%-40s  dlt-convert %4zu  ours %4zu  of %zu\n", c.name.c_str(), theirs, ours, messages);
        EXPECT_GE(ours, theirs);
        EXPECT_GE(ours, c.atLeast);
    }
    TestSupport::writeFile(dir.file("clean.dlt"), clean);
    EXPECT_EQ(dltConvertCount(dir.file("clean.dlt")), messages);
    EXPECT_EQ(decodeFile(clean).size(), messages);
}

TEST(DLTDecoderPeerTest, FreshRecordingMatchesSentLinesAndDLTConvert) {
    TempDir dir;
    const Recording recording = record(dir);
    const std::string bytes = TestSupport::readFile(recording.file);

    // What dlt-convert reads, field by field, whatever the slices.
    const auto convert = TestSupport::parseDLTConvert(TestSupport::runDLTConvert(recording.file));
    const auto rows = decodeInSlices(bytes, bytes.size());
    TestSupport::expectRowsMatchDLTConvert(rows, convert);
    for (size_t slice : {1u, 7u, 64u}) EXPECT_EQ(decodeInSlices(bytes, slice), rows) << "slices of " << slice;

    // What was sent: every line, in order, with its ids and level. The adaptor sends the line
    // with its line feed, and string arguments keep it.
    const auto sent = sentRows(rows);
    ASSERT_EQ(sent.size(), sentLineCount());
    size_t i = 0;
    for (const auto& expected : sentTable) {
        for (const auto& line : expected.lines) {
            SCOPED_TRACE(line);
            const LogRow& row = sent[i++];
            EXPECT_EQ(row.message, line + "\n");
            EXPECT_EQ(row.s0, "LUMI");
            EXPECT_EQ(row.s1, expected.app);
            EXPECT_EQ(row.s2, expected.context);
            EXPECT_EQ(row.s3, "Log");
            EXPECT_EQ(row.level, expected.level);
            EXPECT_TRUE(row.s5.has_value());  // the adaptor's session (its pid)
        }
    }

    // The same messages as bare TCP messages: equal but for the time, which is the clock's.
    auto overTcp = sentRows(decodeInSlices(recording.tcpBytes, 5));
    ASSERT_EQ(overTcp.size(), sent.size());
    for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_EQ(overTcp[k].timestamp, tcpClock);
        overTcp[k].timestamp = sent[k].timestamp;
        EXPECT_EQ(overTcp[k], sent[k]);
    }

    if (const char* out = std::getenv("LUMIVANE_DLT_FIXTURE_DIR")) {
        TestSupport::writeFile(std::string(out) + "/daemon-capture.dlt", bytes);
        TestSupport::writeFile(std::string(out) + "/daemon-capture.txt", TestSupport::runDLTConvert(recording.file));
    }
}

}  // namespace

/// The DLT library's own example program (Debian package libdlt-examples).
constexpr const char* exampleUser = "/usr/lib/libdlt-examples/dlt-example-user";
constexpr size_t exampleCount = 20;
constexpr std::string_view exampleText = "hello from dlt-example-user";

/// Records what dlt-example-user sends through a daemon (application LOG, context TEST): each
/// message its number and `exampleText`.
std::string recordExampleUser(const TempDir& dir) {
    TestSupport::DLTDaemon daemon(dir);
    const std::string file = dir.file("example-user.dlt");
    TestSupport::PeerProcess receiver({"dlt-receive", "-o", file, "-p", std::to_string(daemon.port()), "127.0.0.1"}, {},
                                      dir.file("receive.out"));
    if (!recordedSomething(file)) throw std::runtime_error("dlt-receive recorded nothing");
    const int exit = TestSupport::runToEnd(
        {exampleUser, "-d", "1", "-n", std::to_string(exampleCount), std::string(exampleText)},
        {"DLT_PIPE_DIR=" + dir.path(), "DLT_INITIAL_LOG_LEVEL=::6"}, dir.file("example-user.out"), 30s);
    if (exit != 0)
        throw std::runtime_error("dlt-example-user failed (is libdlt-examples installed?): " +
                                 TestSupport::readFile(dir.file("example-user.out")));
    const auto recorded = [&] {
        size_t n = 0;
        for (const auto& row : decodeFile(TestSupport::readFile(file))) n += row.s1 == "LOG";
        return n;
    };
    if (!TestSupport::eventually([&] { return recorded() >= exampleCount; }, 20s))
        throw std::runtime_error("the daemon did not pass on every message of dlt-example-user");
    return file;
}

TEST(DLTDecoderPeerTest, ExampleUserRecordingMatchesDLTConvert) {
    TempDir dir;
    const std::string file = recordExampleUser(dir);
    const std::string bytes = TestSupport::readFile(file);
    // Its integer argument carries variable info (no name, no unit): the type info of a signed
    // 32-bit integer with bit 11 set, then two lengths of 0.
    EXPECT_NE(bytes.find(std::string("\x23\x08\x00\x00\x00\x00\x00\x00", 8)), std::string::npos)
        << "this libdlt writes integers without variable info: the recording no longer shows it";

    const auto rows = decodeFile(bytes);
    TestSupport::expectRowsMatchDLTConvert(rows, TestSupport::parseDLTConvert(TestSupport::runDLTConvert(file)));
    std::vector<std::string> messages;
    for (const auto& row : rows)
        if (row.s1 == "LOG") messages.push_back(row.message);
    ASSERT_EQ(messages.size(), exampleCount);
    for (size_t i = 0; i < exampleCount; ++i)
        EXPECT_EQ(messages[i], std::to_string(i) + " " + std::string(exampleText));

    if (const char* out = std::getenv("LUMIVANE_DLT_FIXTURE_DIR")) {
        TestSupport::writeFile(std::string(out) + "/example-user-capture.dlt", bytes);
        TestSupport::writeFile(std::string(out) + "/example-user-capture.txt", TestSupport::runDLTConvert(file));
    }
}

/// Writes one message per line of `messages` through libdlt's own writers into a .dlt file,
/// from Python's ctypes (no daemon: the library's file mode). Each line is the chain of calls
/// that fills the message, e.g. "uint32_attr(c_uint32(42), b'speed', b'km/h')", each call
/// naming a dlt_user_log_write_ function without its prefix.
void writeWithLibdlt(const TempDir& dir, const std::string& file, const std::vector<std::string>& messages) {
    std::string script = R"(import sys
from ctypes import *
lib = CDLL("libdlt.so.2")
lib.dlt_init_file(sys.argv[1].encode())
lib.dlt_set_filesize_max(c_uint(1 << 20))
lib.dlt_register_app(b"ATTR", b"named arguments")
context = create_string_buffer(4096)  # room for a DltContext
lib.dlt_register_context(context, b"VARS", b"named arguments")
class Message:
    def __init__(self):
        self.data = create_string_buffer(16384)  # room for a DltContextData
        if lib.dlt_user_log_write_start(context, self.data, 4) <= 0: sys.exit("log level too low")
    def __getattr__(self, name):
        write = getattr(lib, "dlt_user_log_write_" + name)
        def call(*values):
            if write(self.data, *values) != 0: sys.exit(name + " failed")
            return self
        return call
    def send(self):
        lib.dlt_user_log_write_finish(self.data)
)";
    for (const auto& message : messages) script += "Message()." + message + ".send()\n";
    script += "lib.dlt_unregister_context(context)\nlib.dlt_unregister_app()\nlib.dlt_free()\n";
    TestSupport::writeFile(dir.file("write.py"), script);
    if (TestSupport::runToEnd({"python3", dir.file("write.py"), file}, {}, dir.file("write.out")) != 0)
        throw std::runtime_error("writing with libdlt failed: " + TestSupport::readFile(dir.file("write.out")));
}

TEST(DLTDecoderPeerTest, NamedArgumentsFromLibdltReadAsDLTConvertPrintsThem) {
    // dlt-convert -a prints neither names nor units, nor do rows. It prints bools as 1 and 0 and
    // raw bytes as hex pairs joined by ', where rows say true and false and join the pairs by
    // spaces: for those, a named argument must read as the same argument without a name.
    const struct {
        std::string calls;
        std::string text;
        bool asDLTConvert;
    } cases[] = {
        {"uint32_attr(c_uint32(42), b'speed', b'km/h')", "42", true},
        {"int16_attr(c_int16(-7), b'', b'')", "-7", true},
        {"int32_attr(c_int32(-70000), b'delta', None)", "-70000", true},
        {"int64_attr(c_int64(-5), None, b'ms')", "-5", true},
        {"uint8_attr(c_uint8(200), b'level', b'%')", "200", true},
        {"float32_attr(c_float(0.25), b'f', b'u')", "0.25", true},
        {"float64_attr(c_double(1.5), b'ratio', b'x')", "1.5", true},
        {"string_attr(b'hello world', b'greeting')", "hello world", true},
        {"utf8_string_attr('gr\\u00fc\\u00df'.encode(), b'word')", "gr\xC3\xBC\xC3\x9F", true},
        {"string_attr(b'plain', None)", "plain", true},
        {"uint64_attr(c_uint64(7), b'a', b'b').string_attr(b'then text', b'n').int(c_int(3))", "7 then text 3", true},
        {"bool_attr(c_uint8(1), b'ready').bool(c_uint8(1)).bool_attr(c_uint8(0), None)", "true true false", false},
        {"raw_attr(b'\\x01\\x02\\xff', c_uint16(3), b'blob').raw(b'\\x01\\x02\\xff', c_uint16(3))", "01 02 ff 01 02 ff",
         false},
    };
    TempDir dir;
    const std::string file = dir.file("named.dlt");
    std::vector<std::string> calls;
    for (const auto& c : cases) calls.push_back(c.calls);
    writeWithLibdlt(dir, file, calls);

    const auto rows = decodeFile(TestSupport::readFile(file));
    const auto convert = TestSupport::parseDLTConvert(TestSupport::runDLTConvert(file));
    ASSERT_EQ(rows.size(), std::size(cases));
    ASSERT_EQ(convert.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].calls);
        EXPECT_EQ(rows[i].message, cases[i].text);
        EXPECT_EQ(rows[i].s1, "ATTR");
        if (cases[i].asDLTConvert) {
            EXPECT_EQ(rows[i].message, convert[i].payload);
        }
    }
}

}  // namespace dlt_decoder_peer_test

// ctest-labels: threaded
// What the app's import and the tool's load_file make of a file's lines, side by side. The
// table's Copy as NDJSON of a whole window, saved to a file, opens back: for every kind of source
// the app shows, the rows as that source's decoder makes them are copied with the app's own copy
// code, and both readers give back every row with its time, level, message and the fields the
// copy writes. A line that gives no row is counted, with why and the first one's number, and a
// file of no row is never shown as loaded; NUL bytes make no row.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "LogView/RowCopy.hpp"
#include "SourceTesting.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Support/DecoderCases.hpp"
#include "Support/EngineHarness.hpp"
#include "Support/LocalDates.hpp"
#include "capture/FileKind.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "decoders/DLTDecoder.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "instance/InstanceRowDecoder.hpp"
#include "instance/RowBatch.hpp"
#include "store/EventStore.hpp"

namespace file_lines_engine_test {

namespace {

using AppTestSupport::runUntil;
using SourceTesting::WindowStore;

constexpr double clockTime = 1'798'718'400.0;  // 2026-12-31 12:00:00 UTC

std::vector<LogRow> decodeAll(RowDecoder& decoder, std::string_view bytes) {
    auto rows = decoder.consume(bytes);
    auto last = decoder.finish();
    rows.insert(rows.end(), last.begin(), last.end());
    return rows;
}

/// Records as lumivane-log writes a journal's entries: a LumivaneKit tail with a context, a
/// source location, every level, a message of several lines with quotes and slashes.
std::string journalRecords() {
    return R"({"eventType":"logEvent","timestampMicros":1714592096000000,"timestamp":"2024-05-01 19:34:56.000000+0000","messageType":"Default","processImagePath":"/usr/sbin/sshd","processID":812,"subsystem":"ssh.service","category":"sshd","eventMessage":"Accepted publickey for me","file":"auth.c","function":"auth_log","line":321})"
           "\n"
           R"({"eventType":"logEvent","timestampMicros":1714592096123456,"timestamp":"2024-05-01 19:34:56.123456+0000","messageType":"Warning","processImagePath":"/usr/bin/demo","processID":900,"eventMessage":"low disk \u27e6lv1\u27e7 {\"f\":\"Disk.swift\",\"fn\":\"check()\",\"ln\":7,\"ctx\":{\"free\":\"3%\",\"path\":\"/var\"}}"})"
           "\n"
           R"({"eventType":"logEvent","timestampMicros":1714592097000001,"timestamp":"2024-05-01 19:34:57.000001+0000","messageType":"Error","processImagePath":"kernel","eventMessage":"line one\nline two \"quoted\" / slash"})"
           "\n"
           R"({"eventType":"logEvent","timestampMicros":1714592098500000,"timestamp":"2024-05-01 19:34:58.500000+0000","messageType":"Debug","eventMessage":"no process at all"})"
           "\n"
           R"({"eventType":"logEvent","timestampMicros":1714592099000000,"timestamp":"2024-05-01 19:34:59.000000+0000","messageType":"Fault","processImagePath":"/usr/lib/systemd/systemd","subsystem":"init.scope","eventMessage":"caf\u00e9 \u2014 fault"})"
           "\n";
}

std::vector<LogRow> journalRows() {
    ConsoleDecoder decoder(DecoderInput::file);
    return decodeAll(decoder, journalRecords());
}

std::vector<LogRow> logcatRows() {
    std::string dump = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    dump += TestSupport::readFile(TestSupport::fixturePath("logcat/stack-trace-no-final-newline.logcat"));
    LogcatDecoder decoder([] { return clockTime; }, DecoderInput::file);
    return decodeAll(decoder, dump);
}

/// Rows as an instance sends them: the store's columns in a row batch, read by the viewer's decoder.
std::vector<LogRow> throughAnInstance(const std::vector<LogRow>& rows) {
    RowBatch batch;
    std::vector<std::string> contexts;
    contexts.reserve(rows.size());
    for (const LogRow& row : rows) {
        RowBatch::Columns columns;
        columns.micros = std::llround(row.timestamp * 1e6);
        columns.storedLevel = static_cast<int>(row.level);
        for (int i = 0; i < 8; ++i)
            if (const auto& text = row.slot(i)) columns.texts[static_cast<size_t>(i)] = *text;
        columns.texts[RowBatch::messageText] = row.message;
        if (row.ctx) {
            nlohmann::json object = nlohmann::json::object();
            for (const auto& [key, value] : *row.ctx) object[key] = value;
            contexts.push_back(object.dump());
            columns.texts[RowBatch::contextText] = contexts.back();
        }
        batch.encodeRow(columns);
    }
    InstanceRowDecoder decoder;
    return decodeAll(decoder, batch.finishBatch(1, static_cast<int64_t>(rows.size())));
}

/// What a copy of `row` carries and its read gives back: the time to the microsecond, the level,
/// the message and the fields the copy writes (an empty text as none). A console row's copy is
/// the inspector's JSON, which writes no category, pid or LumivaneKit kind, and leaves an app
/// start's name and version ("app", "ver") out of its context.
struct Copied {
    int64_t micros = 0;
    LumivaneLogLevel level = LumivaneLogLevel::Info;
    std::string message;
    std::array<std::optional<std::string>, 8> slots{};
    std::optional<RowContext> ctx;
    bool operator==(const Copied&) const = default;
};

void PrintTo(const Copied& c, std::ostream* out) {
    *out << c.micros << " " << LogLevel::name(c.level) << " \"" << c.message << "\"";
    for (size_t i = 0; i < c.slots.size(); ++i)
        if (c.slots[i]) *out << " s" << i << "=\"" << *c.slots[i] << "\"";
    if (c.ctx)
        for (const auto& [key, value] : *c.ctx) *out << " ctx." << key << "=\"" << value << "\"";
}

std::vector<Copied> copiedOf(const std::vector<LogRow>& rows, const SourceDescriptor& descriptor) {
    const bool console = descriptor.id == SourceDescriptor::console().id;
    std::vector<Copied> out;
    for (const LogRow& row : rows) {
        Copied c{std::llround(row.timestamp * 1e6), row.level, row.message, {}, row.ctx};
        for (int i = 0; i < 8; ++i) {
            const bool written = !console || i == 0 || i == 1 || i == 3 || i == 4 || i == 7;
            if (const auto& text = row.slot(i); written && text && !text->empty())
                c.slots[static_cast<size_t>(i)] = *text;
        }
        if (console && c.ctx && row.s5 == "AppStarted") {
            c.ctx->erase("app");
            c.ctx->erase("ver");
        }
        if (c.ctx && c.ctx->empty()) c.ctx.reset();
        out.push_back(std::move(c));
    }
    return out;
}

/// The searchable fields as load_file's answer lists them.
std::string fieldNames(const SourceDescriptor& descriptor) {
    std::string names;
    for (const auto& field : descriptor.queryableFields()) names += (names.empty() ? "" : ", ") + field.name;
    return names;
}

struct SourceKind {
    const char* name;
    const SourceDescriptor& descriptor;
    std::function<std::vector<LogRow>()> rows;
};

class FileLinesEngineTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (engine) EngineHarness::dropEngine(engine);
    }

    /// What the app's import of the file at `path` shows: its rows and its status' words.
    struct Imported {
        std::string descriptor;
        std::vector<LogRow> rows;
        std::optional<std::string> error;
    };
    Imported imported(const std::string& path, size_t rows) {
        auto source = SourceRegistry::importSource(path);
        EXPECT_TRUE(source) << source.error();
        if (!source) return {};
        EXPECT_EQ(source->formatName, FileKind::extension(path) == "logcat" ? "Android logcat" : "LumivaneKit export");
        WindowStore window(source->descriptor);
        FileCaptureController controller(window.store.path(), *source, FileKind::fileName(path));
        controller.start();
        EXPECT_TRUE(runUntil([&] { return controller.isComplete(); }));
        EXPECT_TRUE(window.waitForRows(static_cast<int64_t>(rows)));
        return {source->descriptor.id, window.rows(), controller.error()};
    }

    /// What load_file answers for the file at `path`, and the rows it stored.
    struct Loaded {
        CaptureStatus status;
        std::vector<LogRow> rows;
    };
    Loaded loaded(const std::string& path) {
        Loaded out{EngineHarness::onMain(engine->loadFile(path)), {}};
        const SourceDescriptor descriptor = EngineHarness::onMainSync([&] { return engine->descriptor(); });
        const auto store = EventStore::open(engine->dbPath(), false, descriptor).value_or(nullptr);
        EXPECT_TRUE(store);
        if (!store || out.status.retainedRows < 1) return out;
        auto entries = store->reader().fetchRange(1, out.status.retainedRows);
        EXPECT_TRUE(entries);
        if (entries)
            for (auto& entry : *entries) out.rows.push_back(std::move(entry.row));
        return out;
    }

    // Logcat lines are read in this zone, whatever this machine's.
    TestSupport::ScopedTimeZone zone_{"UTC"};
    TestSupport::TempDir dir, storeDir;
    std::shared_ptr<LogCaptureEngine> engine = EngineHarness::makeEngine(storeDir.file("store.sqlite"));
};

TEST_F(FileLinesEngineTest, ACopyOfAWholeWindowOfEverySourceOpensBackAndLoadsWithEveryRow) {
    const SourceKind kinds[] = {
        {"journal", SourceDescriptor::console(), journalRows},
        {"relay", SourceDescriptor::console(),
         [] {
             ConsoleDecoder decoder;
             return decodeAll(decoder, TestSupport::readFile(TestSupport::fixturePath("decoders/log-stream.ndjson")));
         }},
        {"logcat", SourceDescriptor::logcat(), logcatRows},
        {"DLT", SourceDescriptor::dlt(),
         [] {
             DLTDecoder decoder([] { return clockTime; }, DecoderInput::file);
             return decodeAll(decoder, TestSupport::readFile(TestSupport::fixturePath("dlt/daemon-capture.dlt")));
         }},
        {"instance of a journal", SourceDescriptor::console(), [] { return throughAnInstance(journalRows()); }},
        {"instance of a logcat dump", SourceDescriptor::logcat(), [] { return throughAnInstance(logcatRows()); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::vector<LogRow> rows = kind.rows();
        ASSERT_GE(rows.size(), 5u);
        const auto expected = copiedOf(rows, kind.descriptor);
        const std::string name = std::string(kind.name) + " window.ndjson";
        const std::string path = dir.file(name);
        TestSupport::writeFile(path, RowCopy::text(rows, CopyFormat::ndjson, kind.descriptor));

        // The app opens it as the window it was copied from, and says nothing is amiss.
        const Imported app = imported(path, rows.size());
        EXPECT_EQ(app.descriptor, kind.descriptor.id);
        EXPECT_EQ(app.error, std::nullopt);
        EXPECT_EQ(copiedOf(app.rows, kind.descriptor), expected);

        // load_file reads it the same way.
        const Loaded tool = loaded(path);
        ASSERT_TRUE(tool.status.note);
        EXPECT_TRUE(tool.status.note->starts_with(
            "Loaded " + name + " (LumivaneKit export) — " + std::to_string(rows.size()) +
            " message(s). Query them with search_logs (fields: " + fieldNames(kind.descriptor) + ")."))
            << *tool.status.note;
        EXPECT_EQ(tool.status.retainedRows, static_cast<int64_t>(rows.size()));
        EXPECT_EQ(copiedOf(tool.rows, kind.descriptor), expected);
    }
}

// A line that holds something and gives no row is counted, with why and the first one's number,
// in load_file's answer and the app's status; a file of which no line gives a row is never
// shown as loaded. NUL bytes (a dump's padding after its last line, a run between lines) make no
// row, and load_file says how many it skipped.
TEST_F(FileLinesEngineTest, LinesThatGiveNoRowAreToldAndAFileOfNoneIsNeverLoaded) {
    const std::string good =
        R"({"level":"Error","message":"kept","process":"app","timestamp":"2024-05-17T09:14:03.120034Z"})";
    const std::string logcatCopy =
        R"({"level":"Warning","message":"Low memory","pid":"1234","tag":"ActivityManager","tid":"1250","timestamp":"2024-05-17T09:14:03.120034Z"})";
    const std::string dump = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    const size_t third = dump.find('\n', dump.find('\n', dump.find('\n') + 1) + 1) + 1;
    const std::string nuls(2017, '\0');
    const std::string exportFields = "fields: " + fieldNames(SourceDescriptor::console()) + ").";
    const std::string logcatFields = "fields: " + fieldNames(SourceDescriptor::logcat()) + ").";
    const std::string skipped =
        " 2017 NUL bytes of the file were skipped: they are no text (the padding a file preallocated, or cut while it "
        "was written, holds) and made no row.";
    const struct {
        std::string name;
        std::string bytes;
        size_t rows;
        std::string tool;                // load_file's note, up to its times of a logcat dump
        std::optional<std::string> app;  // the app's status words; none: "Loaded"
    } cases[] = {
        {"mixed.ndjson",
         good + "\n\n" + R"({"message":"m","pid":{"n":1}})" + "\n" + good + "\ngarbage in the middle\n{\"broken\n  \n" +
             good,
         3,
         "Loaded mixed.ndjson (LumivaneKit export) — 3 message(s). Query them with search_logs (" + exportFields +
             " 3 lines of the file were not read (1 is no JSON object, 1 is not valid JSON, 1 has a member of "
             "another type than the format's); the first, line 3, has \"pid\" as an object, where a whole number, "
             "or a text of its digits goes.",
         "3 lines of mixed.ndjson were not read (1 is no JSON object, 1 is not valid JSON, 1 has a member of another "
         "type than the format's); the first, line 3, has \"pid\" as an object, where a whole number, or a text of "
         "its digits goes."},
        {"mixed-logcat.ndjson", logcatCopy + "\n" + R"({"message":"m","tag":["x"]})" + "\n" + logcatCopy + "\n", 2,
         "Loaded mixed-logcat.ndjson (LumivaneKit export) — 2 message(s). Query them with search_logs (" +
             logcatFields +
             " 1 line of the file was not read: line 2 has \"tag\" as an array, where a text or a number goes.",
         "1 line of mixed-logcat.ndjson was not read: line 2 has \"tag\" as an array, where a text or a number goes."},
        {"only-bad.ndjson",
         R"({"message":"a","pid":true})"
         "\n"
         R"({"message":"b","pid":true})"
         "\nnot json\n",
         0,
         "Read only-bad.ndjson (LumivaneKit export) but decoded 0 messages — none of its lines is a record it reads. 3 "
         "lines of the file were not read (1 is no JSON object, 2 have members of another type than the format's); "
         "the first, line 1, has \"pid\" as true or false, where a whole number, or a text of its digits goes.",
         "No row was read from only-bad.ndjson: none of its lines is a record it reads. 3 lines of only-bad.ndjson "
         "were not read (1 is no JSON object, 2 have members of another type than the format's); the first, line 1, "
         "has \"pid\" as true or false, where a whole number, or a text of its digits goes."},
        {"empty.ndjson", "", 0,
         "Read empty.ndjson (LumivaneKit export) but decoded 0 messages — it may be empty, truncated, or not really "
         "that format.",
         "No row was read from empty.ndjson: it holds nothing."},
        {"blank.ndjson", "\n  \n\r\n", 0,
         "Read blank.ndjson (LumivaneKit export) but decoded 0 messages — it may be empty, truncated, or not really "
         "that format.",
         "No row was read from blank.ndjson: none of its 6 bytes makes one (it holds only blank lines or NUL bytes, "
         "or nothing of its kind)."},
        {"padded.ndjson", good + "\n" + nuls, 1,
         "Loaded padded.ndjson (LumivaneKit export) — 1 message(s). Query them with search_logs (" + exportFields +
             skipped,
         std::nullopt},
        {"padded.logcat", dump + nuls, 27,
         "Loaded padded.logcat (Android logcat dump) — 27 message(s). Query them with search_logs (" + logcatFields +
             skipped,
         std::nullopt},
        {"gaps.logcat", dump.substr(0, third) + nuls + dump.substr(third), 27,
         "Loaded gaps.logcat (Android logcat dump) — 27 message(s). Query them with search_logs (" + logcatFields +
             skipped,
         std::nullopt},
        {"nul.logcat", nuls, 0,
         "Read nul.logcat (Android logcat dump) but decoded 0 messages — it may be empty, truncated, or not really "
         "that format." +
             skipped,
         "No row was read from nul.logcat: none of its 2017 bytes makes one (it holds only blank lines or NUL bytes, "
         "or nothing of its kind)."},
    };
    // The dump without NULs: its answer and later statuses, which the padded ones equal but for
    // the sentence on the NULs.
    TestSupport::writeFile(dir.file("clean.logcat"), dump);
    const Loaded clean = loaded(dir.file("clean.logcat"));
    ASSERT_EQ(clean.rows.size(), 27u);
    const std::string cleanLater = EngineHarness::onMainSync([&] {
                                       return engine->status(std::nullopt);
                                   }).note.value_or("");
    const auto asClean = [&](std::string note, const std::string& name) {
        if (const size_t at = note.find(skipped); at != std::string::npos) note.erase(at, skipped.size());
        if (const size_t at = note.find(name); at != std::string::npos) note.replace(at, name.size(), "clean.logcat");
        return note;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        TestSupport::writeFile(path, c.bytes);

        const Imported app = imported(path, c.rows);
        EXPECT_EQ(app.rows.size(), c.rows);
        EXPECT_EQ(app.error, c.app);

        const Loaded tool = loaded(path);
        EXPECT_EQ(tool.rows.size(), c.rows);
        ASSERT_TRUE(tool.status.note);
        // A file that gave no row goes on to say what the index held before.
        EXPECT_EQ(tool.status.note->substr(0, c.tool.size()), c.tool);
        if (FileKind::extension(path) == "logcat" && c.rows > 0) {
            // Every row exact, in the app and the tool, and nothing else said of the dump.
            EXPECT_EQ(copiedOf(tool.rows, SourceDescriptor::logcat()),
                      copiedOf(clean.rows, SourceDescriptor::logcat()));
            EXPECT_EQ(copiedOf(app.rows, SourceDescriptor::logcat()), copiedOf(clean.rows, SourceDescriptor::logcat()));
            EXPECT_EQ(asClean(*tool.status.note, c.name), *clean.status.note);
            EXPECT_EQ(EngineHarness::onMainSync([&] { return engine->status(std::nullopt); }).note.value_or(""),
                      cleanLater);
        } else if (c.rows > 0) {
            EXPECT_EQ(*tool.status.note, c.tool);
        }
    }
}

}  // namespace

}  // namespace file_lines_engine_test

// Files that are a known other thing, told by their first bytes: the journal's export text, short
// text and JSON as journalctl writes them (fixtures made by journalctl itself), an Android
// bugreport, and, for a file named as an export of this app, records that are no export's; the
// commands their refusals name, with the file's own path in them (a bugreport's, which depend on
// its sections, in BugreportTest).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Support/TestSupport.hpp"
#include "capture/FileOpening.hpp"
#include "capture/OtherFormats.hpp"

namespace other_formats_test {

namespace {

using Kind = OtherFormats::Kind;
using Reader = FileKind::Reader;

std::string fixture(const std::string& name) {
    return TestSupport::readFile(TestSupport::fixturePath("other-formats/" + name));
}

/// The fixture's first entry of journal JSON, pretty-printed over several lines.
std::string prettyJournalJson() {
    const std::string lines = fixture("journal.json");
    return nlohmann::json::parse(lines.substr(0, lines.find('\n'))).dump(4) + "\n";
}

TEST(OtherFormatsTest, KnownOtherThingsAreToldByTheirFirstBytes) {
    const std::string threadtime = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    const std::string journalText = fixture("journal.txt");
    const struct {
        const char* what;
        std::string head;
        std::optional<Kind> kind;
    } cases[] = {
        {"journalctl -o export", fixture("journal.export"), Kind::journalExport},
        {"export text as systemd-journal-remote takes it, without cursors",
         "__REALTIME_TIMESTAMP=1714592096000000\n_BOOT_ID=0123\nMESSAGE=hello\n\n", Kind::journalExport},
        {"journalctl's short text", journalText, Kind::journalText},
        {"journalctl -o short-iso", fixture("journal-iso.log"), Kind::journalText},
        {"short-precise, a boot marker and a continuation line",
         "-- Boot 0123456789abcdef0123456789abcdef --\nMay 01 19:34:56.123456 build-box app[7]: first\n"
         "                                          second line of it\n",
         Kind::journalText},
        {"a syslog file in the same layout, with its mark", "\xEF\xBB\xBF" + journalText, Kind::journalText},
        {"journalctl -o json", fixture("journal.json"), Kind::journalJson},
        {"journalctl -o json-pretty", prettyJournalJson(), Kind::journalJson},
        {"journalctl -o json-seq", "\x1E" + fixture("journal.json"), Kind::journalJson},
        {"an Android bugreport", fixture("bugreport.txt"), Kind::androidBugreport},
        {"an Android 5.1 bugreport, CR LF", fixture("bugreport-5.1.txt"), Kind::androidBugreport},
        {"an Android 2.3 bugreport", fixture("bugreport-2.3.txt"), Kind::androidBugreport},
        // What is no known other thing.
        {"a logcat dump", threadtime, std::nullopt},
        {"dpkg's log", "2026-12-25 10:00:01 status installed man-db:amd64 2.11.2-2\n", std::nullopt},
        {"lines of many layouts, two of them the journal's",
         TestSupport::readFile(TestSupport::fixturePath("logcat/not-logcat.txt")), std::nullopt},
        {"an export of this app", TestSupport::readFile(TestSupport::fixturePath("decoders/lumivanekit-export.lvlog")),
         std::nullopt},
        {"a line of journal text cut by the end of the bytes looked at", journalText.substr(0, 40), std::nullopt},
        {"a message that quotes export text", "MESSAGE=__CURSOR=s=1\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(OtherFormats::of(c.head), c.kind) << c.what;
}

TEST(OtherFormatsTest, RefusalsNameWhatTheFileIsAndTheCommandThatMakesAFileTheReaderReads) {
    const std::string remote = "/usr/lib/systemd/systemd-journal-remote";
    const std::string printed =
        " the journal itself: the folder it was printed from (such as /var/log/journal, or a copy of it); or, on the "
        "machine it came from, write its entries with `journalctl -o export > FILE.export` (with the options that "
        "printed ";
    const struct {
        Kind kind;
        std::string path;
        Reader reader;
        std::string words;
    } cases[] = {
        {Kind::journalExport, "/srv/logs/boot.export", Reader::tool,
         "boot.export is journal export text, as `journalctl -o export` writes it, which load_file does not read as "
         "it is. Make a journal of it with `" +
             remote + " --output=/srv/logs/boot.journal /srv/logs/boot.export` and load /srv/logs/boot.journal."},
        // A path a shell would split is quoted.
        {Kind::journalExport, "/home/ann/From Bob/boot.export", Reader::app,
         "boot.export is journal export text, as `journalctl -o export` writes it, which Lumivane does not open as "
         "it is. Make a journal of it with `" +
             remote +
             " --output='/home/ann/From Bob/boot.journal' '/home/ann/From Bob/boot.export'` and open /home/ann/From "
             "Bob/boot.journal."},
        {Kind::journalText, "/srv/logs/journal.txt", Reader::tool,
         "journal.txt is journal text as `journalctl` prints it (or a syslog file in that layout): its lines keep "
         "neither the journal's fields nor the year, and nothing makes a journal of them again. Load" +
             printed + "journal.txt), make a journal of them with `" + remote +
             " --output=FILE.journal FILE.export` and load FILE.journal."},
        {Kind::journalJson, "journal.json", Reader::app,
         "journal.json is journal JSON, as `journalctl -o json` writes it: nothing makes a journal of it again. "
         "Open" +
             printed + "journal.json), make a journal of them with `" + remote +
             " --output=FILE.journal FILE.export` and open FILE.journal."},
    };
    for (const auto& c : cases) EXPECT_EQ(OtherFormats::refusal(c.kind, c.path, c.reader), c.words) << c.path;
}

// A file named as an export of this app is read as one only when its first record may be one:
// the journal's JSON, another program's JSON (a package.json, another logger's lines) and text
// that is no JSON are refused before a row is stored.
TEST(OtherFormatsTest, AFileNamedAsAnExportWhoseFirstRecordIsNoExportsIsRefused) {
    const std::string opens = " " + FileKind::readKinds(Reader::app);
    const std::string export_ = TestSupport::readFile(TestSupport::fixturePath("decoders/lumivanekit-export.lvlog"));
    const struct {
        const char* name;
        std::string head;
        std::optional<std::string> words;
    } cases[] = {
        {"app.lvlog", export_, std::nullopt},
        // What the app's Copy as NDJSON writes of a logcat row.
        {"copied.ndjson",
         R"({"timestamp":"2024-05-01T19:34:56.123Z","message":"sensor timeout","level":"Error","tag":"CamX"})"
         "\n",
         std::nullopt},
        {"empty-first.json", "{}\n" + export_, std::nullopt},
        {"empty.json", "", std::nullopt},
        // A record longer than the bytes looked at, cut before it names a field.
        {"long.json", R"({"message":")" + std::string(9000, 'x'), std::nullopt},
        {"journal.json", fixture("journal.json"),
         OtherFormats::refusal(Kind::journalJson, "journal.json", Reader::app)},
        {"package.json", "{\n  \"name\": \"lumivane-mcp-client\",\n  \"version\": \"1.0.0\",\n  \"private\": true\n}\n",
         "package.json is JSON, but no export of this app: its first record's fields (name, version, private) are "
         "none of an export's (timestamp, level, message, …)." +
             opens},
        {"pino.ndjson",
         R"({"level":30,"time":1714592096000,"pid":812,"hostname":"build-box","name":"api","msg":"listening"})"
         "\n",
         "pino.ndjson is JSON, but no export of this app: its first record's fields (level, time, pid, hostname, "
         "name, …) are none of an export's (timestamp, level, message, …)." +
             opens},
        {"list.json", "[1, 2, 3]\n",
         "list.json is no JSON lines: its first line is no JSON object, as each record of an export of this app "
         "is." +
             opens},
        {"dump.json", TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat")),
         "dump.json is no JSON lines: its first line is no JSON object, as each record of an export of this app "
         "is." +
             opens},
    };
    for (const auto& c : cases) EXPECT_EQ(OtherFormats::notAnExport(c.head, c.name), c.words) << c.name;
}

}  // namespace

}  // namespace other_formats_test

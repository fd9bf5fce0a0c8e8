/*
 * Checks how a path becomes a log source, and how the lists and dialogs around that choice behave.
 * Import decides the kind from the extension and, for some names, from the contents; it gives
 * either a source or a sentence saying why not. Opening is a second step, which gives a descriptor
 * and byte count or a typed error, so a path can pass the first and fail the second. The tests put
 * fixture bytes under chosen names in a temporary folder and run both steps on them. The rest
 * covers the recent-files list kept in the settings and the file panel's request.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Sources/SourceRegistry.hpp"
#include "capture/FileKind.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/Settings.hpp"
#include "Support/TestSupport.hpp"

namespace source_registry_test {

namespace {

using TestSupport::TempDir;

// GoogleTest builds a new fixture object for each test, so each has a folder of its own and names
// such as capture.dlt can be used again without meeting another test's file.
class SourceRegistryTest : public ::testing::Test {
protected:
    TempDir dir;
    // Puts a fixture's bytes under a name the test chooses, so name and contents vary
    // independently: the same logcat dump can be tried as .logcat, .log or .JSON. Returns the full
    // path, ready for importSource.
    std::string copy(const std::string& fixture, const std::string& name) {
        const std::string path = dir.file(name);
        TestSupport::writeFile(path, TestSupport::readFile(TestSupport::fixturePath(fixture)));
        return path;
    }
    std::string write(const std::string& name, const std::string& contents) {
        const std::string path = dir.file(name);
        TestSupport::writeFile(path, contents);
        return path;
    }
};

TEST_F(SourceRegistryTest, TheKindFollowsTheExtensionInAnyCaseAndTextFilesAreSniffed) {
    // Kept in memory because some cases build on it: a line put before it, 9000 characters put
    // before it, or its first line alone.
    const std::string threadtime = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    struct Case {
        std::string path;
        // Without a format, import must give no source, and the descriptor beside it is not
        // compared.
        std::optional<std::string> format;  // none: refused
        std::string descriptor;
    };
    // The cases separate names that decide alone from names that need a look inside.
    // garbage.logcat passes with any text and saved.LOGARCHIVE without even existing, while .log
    // and .txt must show logcat lines. late.log is refused although real logcat follows its 9000
    // x's, so the sniff does not search that far; unfinished.log is refused because its only line
    // lacks the newline.
    const Case cases[] = {
        {copy("dlt/daemon-capture.dlt", "capture.dlt"), "DLT capture", "dlt"},
        {copy("dlt/daemon-capture.dlt", "CAPTURE.DLT"), "DLT capture", "dlt"},
        {copy("logcat/threadtime.logcat", "dump.logcat"), "Android logcat", "logcat"},
        {write("garbage.logcat", "not logcat at all\n"), "Android logcat", "logcat"},
        {copy("logcat/threadtime.logcat", "dump.log"), "Android logcat", "logcat"},
        {copy("logcat/threadtime.logcat", "dump.TXT"), "Android logcat", "logcat"},
        {write("dashes.txt", "--------- beginning of main\n" + threadtime), "Android logcat", "logcat"},
        {copy("logcat/utf16le-bom.logcat", "powershell.txt"), "Android logcat", "logcat"},  // refused when opened
        {copy("logcat/not-logcat.txt", "not-logcat.txt"), std::nullopt, ""},
        {write("late.log", std::string(9000, 'x') + "\n" + threadtime), std::nullopt, ""},
        {write("unfinished.log", threadtime.substr(0, threadtime.find('\n'))), std::nullopt, ""},
        {copy("decoders/lumivanekit-export.lvlog", "export.lvlog"), "LumivaneKit export", "console"},
        {write("export.ndjson", "{}\n"), "LumivaneKit export", "console"},
        {copy("logcat/threadtime.logcat", "looks-like-logcat.JSON"), std::nullopt, ""},  // no JSON: no export
        {dir.file("saved.LOGARCHIVE"), "saved journal", "console"},
        // A journal file alone, as load_file reads it.
        {write("system.journal", "LPKSHHRH"), "saved journal", "console"},
        {write("system@00061f-0a.journal~", "LPKSHHRH"), "saved journal", "console"},
        {write("table.csv", "a,b\n"), std::nullopt, ""},
        {write("no-extension", threadtime), std::nullopt, ""},
        {dir.file("missing.log"), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto source = SourceRegistry::importSource(c.path);
        // An assertion that ends the test, since the lines below dereference both optionals and
        // rely on them agreeing.
        ASSERT_EQ(source.has_value(), c.format.has_value()) << c.path;
        if (!source) continue;
        EXPECT_EQ(source->formatName, *c.format) << c.path;
        EXPECT_EQ(source->descriptor.id, c.descriptor) << c.path;
        EXPECT_NE(source->makeDecoder(), nullptr);
    }
}

TEST_F(SourceRegistryTest, TheFileOpenerRefusesDirectoriesAndMissingFiles) {
    const auto path = copy("dlt/daemon-capture.dlt", "capture.dlt");
    // The source is a temporary, gone at the end of this line; what it opened has to stand on its
    // own, as the descriptor is checked afterwards.
    const auto opened = SourceRegistry::importSource(path)->open();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->byteCount, std::filesystem::file_size(path));
    // A plain file has no child process feeding it, so the process stays null and the descriptor
    // alone carries the data.
    EXPECT_EQ(opened->process, nullptr);
    EXPECT_TRUE(opened->fd.valid());

    // A directory with a capture's extension passes import, which goes by the name here; open is
    // the step that finds it is no file.
    std::filesystem::create_directories(dir.file("folder.dlt"));
    const auto folder = SourceRegistry::importSource(dir.file("folder.dlt"));
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->open());
    // With the file gone, import still returns a source for the .dlt name, so dereferencing it
    // holds; the failure appears at open.
    std::filesystem::remove(path);
    EXPECT_FALSE(SourceRegistry::importSource(path)->open()) << "the path is opened when asked, not before";
}

TEST_F(SourceRegistryTest, TextInUtf16IsRefusedWhenOpenedAndOnlyText) {
    using Kind = SourceRegistry::OpenError::Kind;
    // An empty refusal means the file must open. marked.logcat shows that a byte order mark alone
    // is no ground for refusal, and marks.dlt that the leading bytes FF FE count only for kinds
    // read as text.
    const struct {
        std::string path;
        std::optional<Kind> refused;
    } cases[] = {
        {copy("logcat/utf16le-bom.logcat", "dump.logcat"), Kind::notText},
        {copy("logcat/utf16le-bom.logcat", "dump.log"), Kind::notText},
        {copy("logcat/utf16le-bom.logcat", "export.json"), Kind::notText},
        {copy("logcat/bom-threadtime.logcat", "marked.logcat"), std::nullopt},
        // A DLT capture is no text: its bytes are not judged as such.
        {write("marks.dlt", "\xFF\xFE" + TestSupport::readFile(TestSupport::fixturePath("dlt/daemon-capture.dlt"))),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto source = SourceRegistry::importSource(c.path);
        ASSERT_TRUE(source);
        const auto opened = source->open();
        // Turns the outcome into an optional so one comparison covers three mistakes: refused but
        // should open, opened but should be refused, and refused for another reason. For
        // dump.logcat both sides are notText; for marked.logcat both are empty.
        EXPECT_EQ(opened ? std::nullopt : std::optional(opened.error().kind), c.refused);
        if (!opened) {
            EXPECT_TRUE(
                opened.error().text.starts_with(std::filesystem::path(c.path).filename().string() + " is UTF-16 text"))
                << opened.error().text;
        }
    }
}

// Bytes that are no text are refused when opened, as text taken for its kind; a file of no known
// kind is told to be UTF-16 when it is, and only then.
TEST_F(SourceRegistryTest, BytesThatAreNoTextAreRefusedWhenOpenedAndUtf16OfNoKindIsTold) {
    const std::string noise = TestSupport::readFile(TestSupport::fixturePath("logcat/random-bytes.logcat"));
    // All three pass import, the first two by extension and headset.log by its contents, so the
    // refusal can only come from open.
    const struct {
        std::string path;
        std::string refusal;  // how its words begin
    } refused[] = {
        {write("noise.logcat", noise), "noise.logcat is not a text log: "},
        {write("noise.ndjson", noise), "noise.ndjson is not a text log: "},
        {copy("logcat/powershell-color.log", "headset.log"), "headset.log is UTF-16 text"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        const auto source = SourceRegistry::importSource(c.path);
        ASSERT_TRUE(source);
        const auto opened = source->open();
        // Must stop here on success: error() may be read only when there is no value.
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, SourceRegistry::OpenError::Kind::notText);
        EXPECT_TRUE(opened.error().text.starts_with(c.refusal)) << opened.error().text;
    }
    // Index 1 is noise.ndjson, so the words must also name the kind the file was taken for;
    // reordering the table above breaks this line.
    EXPECT_NE(SourceRegistry::importSource(refused[1].path)->open().error().text.find("as a LumivaneKit export."),
              std::string::npos);
    // Renamed to .log on purpose: as .logcat it would be accepted by name, and the colour codes
    // would not be put before the sniff.
    const auto colour = SourceRegistry::importSource(copy("logcat/color.logcat", "color.log"));
    ASSERT_TRUE(colour) << "a colour dump is sniffed as logcat";
    EXPECT_TRUE(colour->open());

    const std::string utf16 = TestSupport::readFile(TestSupport::fixturePath("logcat/powershell-color.log"));
    // The same bytes as headset.log, but with no extension there is no kind to try, so the refusal
    // moves from open to import and its error is a plain string.
    const auto headset = SourceRegistry::importSource(write("headset", utf16));
    ASSERT_FALSE(headset);
    EXPECT_TRUE(headset.error().starts_with("headset is UTF-16 text")) << headset.error();
    const std::string opens = FileKind::readKinds(FileKind::Reader::app);
    // Compared whole rather than by its beginning, so a UTF-16 remark added to a file that is not
    // UTF-16 would fail here and for noise.bin below.
    EXPECT_EQ(SourceRegistry::importSource(write("table.csv", "a,b\n")).error(),
              "Lumivane doesn't recognize table.csv. " + opens);
    EXPECT_EQ(SourceRegistry::importSource(write("noise.bin", noise)).error(),
              "Lumivane doesn't recognize noise.bin. " + opens);
}

// A file named as an export whose first record is none is refused before a row is stored, with
// what it is and what the app opens; the journal's JSON and text name the journal instead.
TEST_F(SourceRegistryTest, AJsonFileWhoseRecordsAreNoExportsIsRefusedWithWhatItIs) {
    // The leading space makes the match start after an earlier sentence, so the list of kinds must
    // follow the explanation rather than stand alone.
    const std::string opens = " " + FileKind::readKinds(FileKind::Reader::app);
    const std::string journal = " the journal itself: the folder it was printed from (such as /var/log/journal";
    // The message must start with one text and contain the other anywhere. The same journal JSON
    // appears as .json and .ndjson, to show the contents are recognized under either extension.
    const struct {
        std::string path;
        std::string begins;
        std::string holds;
    } refused[] = {
        {copy("other-formats/journal.json", "journal.json"),
         "journal.json is journal JSON, as `journalctl -o json` writes it: nothing makes a journal of it again. Open",
         journal},
        {copy("other-formats/journal.json", "server.ndjson"), "server.ndjson is journal JSON", journal},
        {copy("other-formats/journal.txt", "journal.txt"), "journal.txt is journal text as `journalctl` prints it",
         journal},
        {write("package.json", "{\n  \"name\": \"demo\",\n  \"version\": \"1.0.0\"\n}\n"),
         "package.json is JSON, but no export of this app: its first record's fields (name, version) are none of an "
         "export's",
         opens},
        {write("api.lvlog", R"({"level":30,"time":1714592096000,"msg":"listening"})"
                            "\n"),
         "api.lvlog is JSON, but no export of this app", opens},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        const auto source = SourceRegistry::importSource(c.path);
        // The streamed text is evaluated only when the assertion fails, which is when a source
        // exists, so the dereference holds.
        ASSERT_FALSE(source) << "read as " << source->formatName;
        EXPECT_TRUE(source.error().starts_with(c.begins)) << source.error();
        EXPECT_NE(source.error().find(c.holds), std::string::npos) << source.error();
    }
    // An export, and what the app's own copy writes, still open as one.
    for (const std::string& path :
         {copy("decoders/lumivanekit-export.lvlog", "export.lvlog"),
          write("copied.ndjson",
                R"({"timestamp":"2024-05-01T19:34:56.123Z","message":"sensor timeout","level":"Error"})"
                "\n")}) {
        const auto source = SourceRegistry::importSource(path);
        ASSERT_TRUE(source) << source.error();
        EXPECT_EQ(source->formatName, "LumivaneKit export");
    }
}

// A bugreport is refused in the app's words with what its logcat sections are, and the command
// it gives, run as written, cuts a dump from it that the app opens.
TEST_F(SourceRegistryTest, ABugreportIsRefusedWithACommandThatCutsADumpTheAppOpens) {
    // The copy has no extension, so the report has to be recognized by its contents.
    const std::string path = copy("other-formats/bugreport-5.1.txt", "bugreport-LMY48B");
    const auto refused = SourceRegistry::importSource(path);
    ASSERT_FALSE(refused) << "read as " << refused->formatName;
    EXPECT_TRUE(refused.error().starts_with(
        "bugreport-LMY48B is an Android bugreport (dumpstate's text), which Lumivane does not open as it is: it "
        "opens a logcat dump alone. Its logcat sections, as their headers name them: SYSTEM LOG, EVENT LOG and RADIO "
        "LOG (`-v threadtime`) in the threadtime layout, which Lumivane opens. `awk "))
        << refused.error();
    const size_t from = refused.error().find("`awk ");
    // Searching on from the opening backtick skips quoted text before it. If that was not found,
    // from is npos and this search gives npos too, so the one assertion below covers both.
    const size_t to = refused.error().find("` cuts the SYSTEM LOG section", from);
    ASSERT_NE(to, std::string::npos);
    const std::string cut = dir.file("bugreport-LMY48B.logcat");
    EXPECT_NE(refused.error().find("; open " + cut + "."), std::string::npos) << refused.error();
    // The substring leaves out both backticks: with from at 10 and to at 50 it starts at 11 and
    // takes 39 characters, ending at 49. It goes through a shell, so the command's quoting of the
    // path is tested as a user would meet it.
    ASSERT_EQ(TestSupport::runToEnd({"/bin/sh", "-c", refused.error().substr(from + 1, to - from - 1)}, {},
                                    dir.file("shell.txt")),
              0);
    const auto opened = SourceRegistry::importSource(cut);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->formatName, "Android logcat");
}

TEST_F(SourceRegistryTest, RecentFilesKeepTheNewestTenOnceEach) {
    Settings settings("");
    EXPECT_TRUE(SourceRegistry::recentFiles(settings).empty());
    // Adds 0 to 10, eleven paths for ten places: 10 ends up first, 0 falls out and 1 is last.
    for (int i = 0; i < 11; ++i) SourceRegistry::addRecentFile(settings, "/logs/" + std::to_string(i) + ".dlt");
    auto recent = SourceRegistry::recentFiles(settings);
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), "/logs/10.dlt");
    EXPECT_EQ(recent.back(), "/logs/1.dlt") << "the eleventh drops the oldest";

    // Already in the list, so it moves to the front and pushes nothing out; the size stays ten.
    SourceRegistry::addRecentFile(settings, "/logs/5.dlt");
    recent = SourceRegistry::recentFiles(settings);
    EXPECT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front(), "/logs/5.dlt");
    EXPECT_EQ(std::count(recent.begin(), recent.end(), "/logs/5.dlt"), 1);

    // Stored directly, past addRecentFile: the duplicate survives reading, so repeats are removed
    // when a path is added, not when the list is read.
    settings.setList(SourceRegistry::recentFilesKey, {"/a", "/a", "/b"});
    EXPECT_EQ(SourceRegistry::recentFiles(settings), (std::vector<std::string>{"/a", "/a", "/b"}))
        << "read as stored, without checking the files";
    // A value of the wrong type under the key reads as an empty list, and clearing must then
    // remove the key itself, not just empty it.
    settings.setText(SourceRegistry::recentFilesKey, "/not/a/list");
    EXPECT_TRUE(SourceRegistry::recentFiles(settings).empty());
    SourceRegistry::clearRecentFiles(settings);
    EXPECT_FALSE(settings.contains(SourceRegistry::recentFilesKey));
}

// The home screen's card and File > Open show one panel: it once offered the standard home
// screen the archives and exports alone, so a folder of .dlt and .logcat files looked empty.
TEST_F(SourceRegistryTest, TheOnePanelOffersEveryKindFirstAndPicksAJournalFolderWhateverItsName) {
    const auto request = SourceRegistry::openFileRequest();
    EXPECT_EQ(request.title, "Open a journal folder, an export of this app, a .dlt capture or an Android logcat dump");
    // Order matters: the combined filter comes first and its patterns are those of the four kinds
    // below it, in the same order, so a new extension has to go into both.
    EXPECT_EQ(request.filters,
              (std::vector<std::string>{
                  "All files Lumivane opens (*.logarchive *.journal *.journal~ *.lvlog *.ndjson *.json *.dlt "
                  "*.logcat *.log *.txt)",
                  "Journal folders and files (*.logarchive *.journal *.journal~)",
                  "Exports of this app (*.lvlog *.ndjson *.json)", "DLT captures (*.dlt)",
                  "Android logcat dumps (*.logcat *.log *.txt)", "All files (*)"}));
    // The panel picks files, so journal folders can be chosen only because isPackage treats them
    // as single items, as checked below.
    EXPECT_FALSE(request.directories);
    EXPECT_FALSE(request.multiple);

    // The journal files are empty, so a folder is judged by the names in it. journal and Downloads
    // have the same shape, one subfolder holding system.journal, yet only the first is picked:
    // there the subfolder's name is 32 hexadecimal digits.
    std::filesystem::create_directories(dir.file("journal/0123456789abcdef0123456789abcdef"));
    write("journal/0123456789abcdef0123456789abcdef/system.journal", "");
    std::filesystem::create_directories(dir.file("Downloads/server-journal"));
    write("Downloads/server-journal/system.journal", "");
    std::filesystem::create_directories(dir.file("photos"));
    const struct {
        std::string path;
        bool picked;  // chosen as one file rather than entered
    } folders[] = {
        {dir.file("journal"), true},
        {dir.file("journal/0123456789abcdef0123456789abcdef"), true},
        {dir.file("Downloads"), false},  // a folder that holds a journal folder is entered
        {dir.file("Downloads/server-journal"), true},
        {dir.file("saved.logarchive"), true},  // by its name, before it is looked at
        {dir.file("photos"), false},
    };
    for (const auto& c : folders) EXPECT_EQ(FilePicker::isPackage(request, c.path), c.picked) << c.path;
    // The archive request is a separate one that does choose directories, unlike the panel above.
    EXPECT_TRUE(SourceRegistry::openArchiveRequest().directories);
}

}  // namespace

}  // namespace source_registry_test

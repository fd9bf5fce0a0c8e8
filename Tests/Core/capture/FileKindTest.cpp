// The one table of file kinds as the tool and the app read it: which kind a name (in any case)
// and, for ".log" and ".txt", the first bytes make of a file, which kinds load_file leaves to the
// app, and how each kind's bytes are opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "Support/TestSupport.hpp"
#include "capture/FileKind.hpp"
#include "capture/FileOpening.hpp"
#include "capture/FileStream.hpp"
#include "rows/SourceDescriptor.hpp"

namespace file_kind_test {

namespace {

using Id = FileKind::Id;
using Reader = FileKind::Reader;

std::optional<Id> kindOf(const std::string& path, Reader reader) {
    const FileKind* kind = FileOpening::open(path, reader).kind;
    return kind ? std::optional(kind->id) : std::nullopt;
}

TEST(FileKindTest, TheNameAndForLogAndTxtTheFirstBytesGiveTheKind) {
    TestSupport::TempDir dir;
    const std::string threadtime = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    const struct {
        std::string name;
        std::optional<std::string> contents;  // none: nothing there (a folder when the name says archive)
        std::optional<Id> tool;
        std::optional<Id> app;
    } cases[] = {
        {"capture.dlt", "", Id::dlt, Id::dlt},
        {"CAPTURE.Dlt", "", Id::dlt, Id::dlt},
        {"noise.logcat", "not logcat at all\n", Id::logcat, Id::logcat},  // the name alone decides
        {"dump.TXT", "--------- beginning of main\n" + threadtime, Id::logcat, Id::logcat},
        {"dump.log", threadtime, Id::logcat, Id::logcat},
        {"banners.log", "--------- beginning of main\n", std::nullopt, std::nullopt},
        {"unfinished.txt", threadtime.substr(0, threadtime.find('\n')), std::nullopt, std::nullopt},
        {"missing.log", std::nullopt, std::nullopt, std::nullopt},
        {"export.lvlog", "{}\n", Id::lumivaneKitExport, Id::lumivaneKitExport},
        {"export.ndjson", "{}\n", Id::lumivaneKitExport, Id::lumivaneKitExport},
        // Never sniffed for logcat; text that is no JSON is no export either.
        {"looks-like-logcat.JSON", threadtime, std::nullopt, std::nullopt},
        {"saved.LogArchive", std::nullopt, Id::logArchive, Id::logArchive},
        {"saved.logarchive/", std::nullopt, Id::logArchive, Id::logArchive},
        {"table.csv", "a,b\n", std::nullopt, std::nullopt},
        {"no-extension", threadtime, std::nullopt, std::nullopt},
        {".dlt", "", std::nullopt, std::nullopt},  // a hidden file's name, not an extension
        {"ends-in-a-dot.", threadtime, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.contents) TestSupport::writeFile(path, *c.contents);
        EXPECT_EQ(kindOf(path, Reader::tool), c.tool);
        EXPECT_EQ(kindOf(path, Reader::app), c.app);
    }
}

// On Linux the journal folder is the saved journal: /var/log/journal (a folder per machine in it,
// named by the machine's id), one machine's folder, or a copy of either opens whatever its name,
// and only a folder that holds journal files where journalctl --directory looks does: a folder
// that holds a journal folder of another name (~/Downloads with server-journal/ in it) is none.
TEST(FileKindTest, AFolderOfJournalFilesIsASavedJournalWhateverItsName) {
    TestSupport::TempDir dir;
    const struct {
        std::string folder;
        std::vector<std::string> files;  // under the folder
        std::optional<Id> kind;
    } cases[] = {
        {"journal",
         {"0123456789abcdef0123456789abcdef/system.journal", "0123456789abcdef0123456789abcdef/user-1000.journal"},
         Id::logArchive},
        {"0123456789abcdef0123456789abcdef", {"system@00061f-0a.journal~", "system.journal"}, Id::logArchive},
        {"only a file journald left", {"system@00061f-0a.journal~"}, Id::logArchive},
        {"uuid form", {"01234567-89ab-cdef-0123-456789ABCDEF/system.journal"}, Id::logArchive},
        {"a namespace", {"0123456789abcdef0123456789abcdef.audit/system.journal"}, Id::logArchive},
        {"Downloads", {"server-journal/system.journal", "phone.logcat"}, std::nullopt},
        {"short id", {"0123456789abcdef/system.journal"}, std::nullopt},
        {"no namespace after the dot", {"0123456789abcdef0123456789abcdef./system.journal"}, std::nullopt},
        {"copied from the laptop", {"system.JOURNAL", "system.journal"}, Id::logArchive},
        {"saved.logarchive", {}, Id::logArchive},  // by its name
        {"photos", {"cat.png", "notes.txt"}, std::nullopt},
        {"empty", {}, std::nullopt},
        {"too deep", {"a/b/system.journal"}, std::nullopt},
        {"named like one", {"system.journal/readme"}, std::nullopt},  // a folder is no journal file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string path = dir.file(c.folder);
        std::filesystem::create_directories(path);
        for (const std::string& file : c.files) {
            std::filesystem::create_directories(std::filesystem::path(path + "/" + file).parent_path());
            TestSupport::writeFile(path + "/" + file, "LPKSHHRH");
        }
        EXPECT_EQ(kindOf(path, Reader::tool), c.kind);
        EXPECT_EQ(kindOf(path, Reader::app), c.kind);
        EXPECT_EQ(kindOf(path + "/", Reader::app), c.kind) << "with a trailing slash";
    }
    TestSupport::writeFile(dir.file("system.journal.txt"), "not a folder");
    EXPECT_FALSE(FileKind::holdsJournalFiles(dir.file("system.journal.txt")));
    EXPECT_FALSE(FileKind::holdsJournalFiles(dir.file("missing")));
}

// A refusal says what is read, from the table: the app's kinds and the tool's.
TEST(FileKindTest, ARefusalNamesWhatIsRead) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("dpkg.log"), "2026-12-25 10:00:01 status installed man-db:amd64 2.11.2-2\n");
    std::filesystem::create_directories(dir.file("photos"));
    const std::string journals =
        "journal folders (a folder of .journal files, such as /var/log/journal, or one named .logarchive)";
    const std::string dumps = "Android logcat dumps (.logcat, or .log or .txt files of logcat lines)";
    const struct {
        std::string name;
        Reader reader;
        std::string refusal;
    } cases[] = {
        {"dpkg.log", Reader::app,
         "Lumivane doesn't recognize dpkg.log. It opens " + journals +
             ", exports of this app (.lvlog, .ndjson or .json), .dlt captures and " + dumps + "."},
        {"photos", Reader::app,
         "Lumivane doesn't recognize the folder photos: it holds no .journal files. It opens " + journals +
             ", exports of this app (.lvlog, .ndjson or .json), .dlt captures and " + dumps + "."},
        {"dpkg.log", Reader::tool,
         "Don't know how to read dpkg.log. load_file reads " + journals +
             ", exports of this app (.lvlog, .ndjson or .json), .dlt captures and " + dumps + "."},
    };
    for (const auto& c : cases) EXPECT_EQ(FileKind::refusal(dir.file(c.name), c.reader), c.refusal);
    // load_file's own answer lists the kinds it reads by their extensions.
    EXPECT_EQ(
        FileKind::loadFileRefusal("dpkg.log"),
        "Don't know how to read dpkg.log. Supported: .logarchive (a saved journal directory), .lvlog/.ndjson/.json "
        "(an export of this app, or its Copy as NDJSON saved to a file), .dlt (an automotive DLT capture), and "
        ".logcat (an Android threadtime dump — a .log/.txt file also works when its contents look like logcat).");
    EXPECT_EQ(FileKind::appKindNames(),
              "a journal folder, an export of this app, a .dlt capture or an Android logcat dump");
}

// What each kind is to its readers: the store's rows, the format's name in the tool's answers and
// in the app, whether its bytes are judged as text, and how they are reached.
TEST(FileKindTest, EachKindHasItsRowsNamesTextAndOpening) {
    const struct {
        Id id;
        std::string descriptor;
        std::string toolName;  // empty: load_file does not read it
        std::string appName;
        bool text;
        FileKind::Opening opening;
        std::string patterns;
    } kinds[] = {
        {Id::logArchive, "console", "saved journal", "saved journal", false, FileKind::Opening::archive,
         "*.logarchive"},
        {Id::lumivaneKitExport, "console", "LumivaneKit export", "LumivaneKit export", true,
         FileKind::Opening::regularFile, "*.lvlog *.ndjson *.json"},
        {Id::dlt, "dlt", "DLT capture", "DLT capture", false, FileKind::Opening::regularFile, "*.dlt"},
        {Id::logcat, "logcat", "Android logcat dump", "Android logcat", true, FileKind::Opening::regularFile,
         "*.logcat *.log *.txt"},
    };
    ASSERT_EQ(FileKind::all().size(), std::size(kinds));
    for (const auto& expected : kinds) {
        const FileKind& kind = FileKind::of(expected.id);
        SCOPED_TRACE(expected.appName);
        EXPECT_EQ(kind.descriptor().id, expected.descriptor);
        EXPECT_EQ(kind.toolName, expected.toolName);
        EXPECT_EQ(kind.readByTool(), !expected.toolName.empty());
        EXPECT_EQ(kind.appName, expected.appName);
        EXPECT_EQ(kind.text, expected.text);
        EXPECT_EQ(kind.opening, expected.opening);
        EXPECT_EQ(kind.namePatterns(), expected.patterns);
        EXPECT_EQ(kind.sniffedExtensions.empty(), kind.sniff == nullptr) << "an extension left open needs a look";
        const RowDecoderFactory decoders = kind.decoders(
            "/nowhere/x", [] { return 0.0; }, kind.descriptor());
        ASSERT_TRUE(decoders);
        EXPECT_NE(decoders(), nullptr);
    }
}

// An extension of two kinds would leave the kind to the order of the table.
TEST(FileKindTest, NoExtensionNamesTwoKinds) {
    std::set<std::string_view> seen;
    for (const FileKind& kind : FileKind::all())
        for (const auto* extensions : {&kind.extensions, &kind.sniffedExtensions})
            for (const std::string_view extension : *extensions) {
                EXPECT_TRUE(seen.insert(extension).second) << extension;
                EXPECT_EQ(FileKind::extension("x." + std::string(extension)), extension) << "lower-case";
            }
}

TEST(FileKindTest, TheExtensionIsTheLastComponentsLowerCasedAndAFolderMayEndInASlash) {
    const struct {
        std::string path;
        std::string name;
        std::string extension;
    } cases[] = {
        {"/logs/boot.DLT", "boot.DLT", "dlt"},    {"/logs/saved.logarchive/", "saved.logarchive", "logarchive"},
        {"/logs.d/readme", "readme", ""},         {"/logs/.hidden", ".hidden", ""},
        {"/logs/two.tar.GZ", "two.tar.GZ", "gz"}, {"relative.txt", "relative.txt", "txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileKind::fileName(c.path), c.name) << c.path;
        EXPECT_EQ(FileKind::extension(c.path), c.extension) << c.path;
    }
}

// The openers that need no log tool: a plain file with its size, and the refusals with their
// kinds (the system's words, or a whole sentence for text in another encoding).
TEST(FileKindTest, TheOpenersGiveAPlainFileWithItsSizeOrSayWhyNot) {
    TestSupport::TempDir dir;
    const std::string dump = dir.file("dump.logcat");
    TestSupport::writeFile(dump, "01-15 10:23:45.678  1234  5678 I MyTag: hello\n");
    // A text kind's opener: what the look at the file opened, or why its bytes are not read.
    const auto openTextFile = [](const std::string& path) {
        return FileOpening::opener(FileOpening::open(path, Reader::app))();
    };
    const auto opened = openTextFile(dump);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->fd.valid());
    EXPECT_EQ(opened->byteCount, std::filesystem::file_size(dump));
    EXPECT_EQ(opened->process, nullptr);

    using Kind = FileOpenError::Kind;
    const std::string utf16 = dir.file("utf16.logcat");
    TestSupport::writeFile(utf16, TestSupport::readFile(TestSupport::fixturePath("logcat/utf16le-bom.logcat")));
    std::filesystem::create_directories(dir.file("folder.dlt"));
    const struct {
        std::string name;
        FileStream::Opened opened;
        Kind kind;
        std::string starts;
    } refused[] = {
        {"a folder", FileStream::openFile(dir.file("folder.dlt")), Kind::unreadable, "it is a directory"},
        {"nothing", FileStream::openFile(dir.file("missing.dlt")), Kind::unreadable, "No such file or directory"},
        {"UTF-16", openTextFile(utf16), Kind::notText, "utf16.logcat is UTF-16 text"},
        {"no archive", FileStream::openArchiveFolder(dir.file("missing.logarchive")), Kind::unreadable,
         "No such file or directory"},
        {"a file for an archive", FileStream::openArchiveFolder(dump), Kind::unreadable, "it is not a folder"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.opened);
        EXPECT_EQ(c.opened.error().kind, c.kind);
        EXPECT_TRUE(c.opened.error().text.starts_with(c.starts)) << c.opened.error().text;
    }
}

}  // namespace

}  // namespace file_kind_test

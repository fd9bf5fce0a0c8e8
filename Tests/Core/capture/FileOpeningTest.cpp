// The one look at a file that the tool's load_file and the app's import share: what each reader
// takes a file for (its kind, or why it is not read), the first bytes every check reads, and the
// descriptor handed to the reader, at the file's start, without opening the file again.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "Support/TestSupport.hpp"
#include "capture/FileOpening.hpp"

namespace file_opening_test {

namespace {

using Id = FileKind::Id;
using Reader = FileKind::Reader;
using Why = FileRefusal::Why;

/// The rest of `fd`, from where it stands.
std::string readAll(int fd) {
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

std::optional<Id> idOf(const OpenedFile& file) { return file.kind ? std::optional(file.kind->id) : std::nullopt; }

/// ASCII text as UTF-16, little-endian, with its mark.
std::string utf16(std::string_view ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
}

struct Expected {
    std::optional<Id> kind;
    std::optional<Why> refusal;
    std::string words;  // how the refusal's text begins
    bool opened;
};
/// Of `kind`, opened for its reader.
Expected read(Id kind) { return {kind, std::nullopt, "", true}; }
/// Of no kind the reader reads, and nothing else to say.
Expected noKind() { return {std::nullopt, std::nullopt, "", false}; }
/// Opened by its reader itself.
Expected archive() { return {Id::logArchive, std::nullopt, "", false}; }
Expected refused(std::optional<Id> kind, Why why, std::string words = "") {
    return {kind, why, std::move(words), false};
}

TEST(FileOpeningTest, EachFileIsTakenForItsKindOrRefusedByEachReader) {
    TestSupport::TempDir dir;
    const std::string threadtime = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    const std::string noise = TestSupport::readFile(TestSupport::fixturePath("logcat/random-bytes.logcat"));
    const std::string dlt = TestSupport::readFile(TestSupport::fixturePath("dlt/daemon-capture.dlt"));
    TestSupport::writeFile(dir.file("dump.log"), threadtime);
    TestSupport::writeFile(dir.file("dpkg.log"), "2026-12-25 10:00:01 status installed man-db:amd64 2.11.2-2\n");
    TestSupport::writeFile(dir.file("noise.logcat"), noise);
    TestSupport::writeFile(dir.file("noise.bin"), noise);
    TestSupport::writeFile(dir.file("capture.dlt"), dlt);
    TestSupport::writeFile(dir.file("empty.log"), "");
    TestSupport::writeFile(dir.file("empty.dlt"), "");
    TestSupport::writeFile(dir.file("powershell.txt"),
                           TestSupport::readFile(TestSupport::fixturePath("logcat/utf16le-bom.logcat")));
    TestSupport::writeFile(dir.file("notes.txt"), utf16("shopping list\r\nmilk\r\n"));
    TestSupport::writeFile(dir.file("system.journal"), "LPKSHHRH");
    std::filesystem::create_directories(dir.file("machine"));
    TestSupport::writeFile(dir.file("machine/system.journal"), "LPKSHHRH");
    std::filesystem::create_directories(dir.file("folder.dlt"));
    std::filesystem::create_directories(dir.file("folder.log"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.dlt").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("loop.dlt"), dir.file("loop.dlt"));
    for (const char* name : {"journal.json", "journal.txt", "bugreport.txt", "bugreport-5.1.txt"})
        TestSupport::writeFile(dir.file(name),
                               TestSupport::readFile(TestSupport::fixturePath(std::string("other-formats/") + name)));
    TestSupport::writeFile(dir.file("export.lvlog"),
                           TestSupport::readFile(TestSupport::fixturePath("decoders/lumivanekit-export.lvlog")));
    TestSupport::writeFile(dir.file("package.json"), "{\n  \"name\": \"demo\"\n}\n");

    const struct {
        std::string name;
        Expected tool;
        Expected app;
    } cases[] = {
        {"dump.log", read(Id::logcat), read(Id::logcat)},
        {"dpkg.log", noKind(), noKind()},
        // A known other thing is named, whatever its name; JSON named as an export only when its
        // first record is none.
        {"journal.json", refused({}, Why::otherFormat, "journal.json is journal JSON"),
         refused({}, Why::otherFormat, "journal.json is journal JSON")},
        {"journal.txt", refused({}, Why::otherFormat, "journal.txt is journal text"),
         refused({}, Why::otherFormat, "journal.txt is journal text")},
        {"bugreport.txt", refused({}, Why::otherFormat, "bugreport.txt is an Android bugreport"),
         refused({}, Why::otherFormat, "bugreport.txt is an Android bugreport")},
        // Also when the threadtime lines among its first bytes make a ".txt" look like a dump.
        {"bugreport-5.1.txt", refused({}, Why::otherFormat, "bugreport-5.1.txt is an Android bugreport"),
         refused({}, Why::otherFormat, "bugreport-5.1.txt is an Android bugreport")},
        {"package.json", refused({}, Why::otherFormat, "package.json is JSON, but no export of this app"),
         refused({}, Why::otherFormat, "package.json is JSON, but no export of this app")},
        {"export.lvlog", read(Id::lumivaneKitExport), read(Id::lumivaneKitExport)},
        {"noise.logcat", refused(Id::logcat, Why::notText, "noise.logcat is not a text log: "),
         refused(Id::logcat, Why::notText, "noise.logcat is not a text log: ")},
        {"noise.bin", noKind(), noKind()},  // no kind: only UTF-16 is told
        {"capture.dlt", read(Id::dlt), read(Id::dlt)},
        {"empty.log", noKind(), noKind()},
        {"empty.dlt", read(Id::dlt), read(Id::dlt)},
        // A UTF-16 dump is still taken for one, for its encoding to be told; other UTF-16 text too.
        {"powershell.txt", refused(Id::logcat, Why::notText, "powershell.txt is UTF-16 text (little-endian)"),
         refused(Id::logcat, Why::notText, "powershell.txt is UTF-16 text (little-endian)")},
        {"notes.txt", refused({}, Why::notText, "notes.txt is UTF-16 text"),
         refused({}, Why::notText, "notes.txt is UTF-16 text")},
        // load_file and the app read a journal file through the log tool, which opens it.
        {"system.journal", archive(), archive()},
        {"machine", archive(), archive()},
        {"folder.dlt", refused(Id::dlt, Why::cannotOpen, "it is a directory"),
         refused(Id::dlt, Why::cannotOpen, "it is a directory")},
        {"folder.log", refused({}, Why::cannotOpen, "it is a directory"),
         refused({}, Why::cannotOpen, "it is a directory")},
        {"missing.dlt", refused(Id::dlt, Why::notFound, "No such file or directory"),
         refused(Id::dlt, Why::notFound, "No such file or directory")},
        {"missing.log", refused({}, Why::notFound), refused({}, Why::notFound)},
        {"capture.dlt/inside.dlt", refused(Id::dlt, Why::notFound, "Not a directory"), refused(Id::dlt, Why::notFound)},
        {"loop.dlt", refused(Id::dlt, Why::cannotLook, "Too many levels of symbolic links"),
         refused(Id::dlt, Why::cannotLook, "Too many levels of symbolic links")},
        // Never opened: opening a pipe could wait, and reading it never end.
        {"pipe.dlt", refused(Id::dlt, Why::endless, "a named pipe (FIFO)"),
         refused(Id::dlt, Why::endless, "a named pipe (FIFO)")},
    };
    for (const auto& c : cases) {
        for (const auto& [reader, expected] : {std::pair{Reader::tool, c.tool}, std::pair{Reader::app, c.app}}) {
            SCOPED_TRACE(c.name + (reader == Reader::tool ? " for the tool" : " for the app"));
            const OpenedFile file = FileOpening::open(dir.file(c.name), reader);
            EXPECT_EQ(idOf(file), expected.kind);
            EXPECT_EQ(file.refusal ? std::optional(file.refusal->why) : std::nullopt, expected.refusal);
            if (file.refusal) {
                EXPECT_TRUE(file.refusal->text.starts_with(expected.words)) << file.refusal->text;
            }
            EXPECT_EQ(file.stream.has_value(), expected.opened);
        }
    }
}

TEST(FileOpeningTest, AFileWithoutReadPermissionIsTakenForItsNameAndNotOpened) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
    TestSupport::TempDir dir;
    const std::string threadtime = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    TestSupport::writeFile(dir.file("locked.logcat"), threadtime, 0);
    TestSupport::writeFile(dir.file("locked.log"), threadtime, 0);
    const OpenedFile named = FileOpening::open(dir.file("locked.logcat"), Reader::app);
    EXPECT_EQ(idOf(named), Id::logcat);
    EXPECT_EQ(named.refusal, (FileRefusal{Why::cannotOpen, "Permission denied"}));
    // A name that leaves the kind to the bytes gets none when they cannot be read.
    const OpenedFile sniffed = FileOpening::open(dir.file("locked.log"), Reader::tool);
    EXPECT_EQ(idOf(sniffed), std::nullopt);
    EXPECT_EQ(sniffed.refusal, (FileRefusal{Why::cannotOpen, "Permission denied"}));
}

// The checks read the first 8192 bytes, read once; the reader then gets the same descriptor at the
// file's start, so it reads the whole file.
TEST(FileOpeningTest, TheChecksReadTheFirstBytesAndTheReaderGetsTheWholeFileFromTheSameDescriptor) {
    TestSupport::TempDir dir;
    std::string dump;
    const std::string threadtime = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    while (dump.size() < 3 * FileOpening::headBytes) dump += threadtime;
    TestSupport::writeFile(dir.file("long.log"), dump);
    TestSupport::writeFile(dir.file("capture.dlt"),
                           TestSupport::readFile(TestSupport::fixturePath("dlt/daemon-capture.dlt")));

    OpenedFile file = FileOpening::open(dir.file("long.log"), Reader::app);
    ASSERT_EQ(idOf(file), Id::logcat);
    EXPECT_EQ(file.head, dump.substr(0, FileOpening::headBytes));
    EXPECT_EQ(file.byteCount, dump.size());
    ASSERT_TRUE(file.stream);
    const int looked = file.stream->fd.get();
    EXPECT_EQ(file.stream->byteCount, dump.size());

    const auto open = FileOpening::opener(std::move(file));
    auto first = open();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fd.get(), looked) << "the file is not opened again";
    EXPECT_EQ(readAll(first->fd.get()), dump);
    auto again = open();
    ASSERT_TRUE(again) << "a later call opens the file anew";
    EXPECT_EQ(readAll(again->fd.get()), dump);

    // No check reads a .dlt capture's bytes.
    const OpenedFile capture = FileOpening::open(dir.file("capture.dlt"), Reader::tool);
    ASSERT_EQ(idOf(capture), Id::dlt);
    EXPECT_EQ(capture.head, "");
    ASSERT_TRUE(capture.stream);
    EXPECT_EQ(readAll(capture.stream->fd.get()).size(), std::filesystem::file_size(dir.file("capture.dlt")));
}

// An opener says why, as the app puts it after "Couldn't open <file>: ", or in the sentence that
// refuses text; each call alike.
TEST(FileOpeningTest, AnOpenerOfARefusedFileSaysWhyEveryTime) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("noise.logcat"),
                           TestSupport::readFile(TestSupport::fixturePath("logcat/random-bytes.logcat")));
    std::filesystem::create_directories(dir.file("folder.dlt"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.dlt").c_str(), 0600), 0);
    using Kind = FileOpenError::Kind;
    const struct {
        std::string name;
        Kind kind;
        std::string text;  // how it begins
    } cases[] = {
        {"noise.logcat", Kind::notText, "noise.logcat is not a text log: its first 8192 bytes hold 25 NUL bytes"},
        {"folder.dlt", Kind::unreadable, "it is a directory"},
        {"pipe.dlt", Kind::unreadable, "it is a named pipe (FIFO)"},
        {"missing.dlt", Kind::unreadable, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto open = FileOpening::opener(FileOpening::open(dir.file(c.name), Reader::app));
        for (int call = 0; call < 2; ++call) {
            const auto opened = open();
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error().kind, c.kind);
            EXPECT_TRUE(opened.error().text.starts_with(c.text)) << opened.error().text;
        }
    }
}

}  // namespace

}  // namespace file_opening_test

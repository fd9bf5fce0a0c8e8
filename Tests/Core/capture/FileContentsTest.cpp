// What a text file's first bytes say before it is loaded: UTF-16 told from UTF-8 (with or without
// their marks), bytes that are no text told from text with a few bad bytes, the words that refuse
// them, and a UTF-16 logcat dump named .txt still taken for one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Support/TestSupport.hpp"
#include "capture/FileContents.hpp"
#include "capture/FileOpening.hpp"
#include "rows/SourceDescriptor.hpp"

namespace file_contents_test {

namespace {

using FileContents::Utf16;

/// ASCII text as UTF-16 in either byte order, without a mark.
std::string utf16(std::string_view ascii, bool littleEndian) {
    std::string bytes;
    for (const char c : ascii) {
        // An ASCII character's UTF-16 unit is its own byte and a zero, so 'A' becomes 41 00 in
        // little-endian order and 00 41 in big-endian. This works a byte at a time, so a character
        // of several UTF-8 bytes must not be passed in; the test that needs an "é" adds its two
        // bytes by hand.
        bytes += littleEndian ? c : '\0';
        bytes += littleEndian ? '\0' : c;
    }
    return bytes;
}

// Plain ASCII, so `utf16` can turn it into either byte order and it is valid UTF-8 as it stands.
// It keeps its line end because a dump is recognized by finished lines. The odd length of 49 bytes
// matters to the case with a zero now and then.
const std::string line = "12-18 09:14:02.101  1502  1502 I PowerUI: start\r\n";

/// The bytes the look at a file hands to the checks: none for a file that cannot be read.
std::string head(const std::string& path) { return TestSupport::firstBytes(path, FileOpening::headBytes); }

// In "a zero now and then" the zeros stand at offsets 49 and 99, both odd as in little-endian
// text. They fill 2 of the 50 odd places, so position without number must not be enough.
TEST(FileContentsTest, Utf16IsToldByItsMarkOrByZerosInEveryOtherPlace) {
    const struct {
        const char* name;
        // Zeros are added as a char, not inside a literal: a literal appended as a C string would
        // end at its first zero and the case would lose the byte it is about.
        std::string head;
        // The first flag is true for little-endian, the second when the byte-order mark was there;
        // no value means the bytes are not taken for UTF-16.
        std::optional<Utf16> text;
    } cases[] = {
        {"little-endian with its mark", "\xFF\xFE" + utf16(line, true), Utf16{true, true}},
        {"big-endian with its mark", "\xFE\xFF" + utf16(line, false), Utf16{false, true}},
        {"little-endian without", utf16(line, true), Utf16{true, false}},
        {"big-endian without", utf16(line, false), Utf16{false, false}},
        {"a mark alone", "\xFF\xFE", Utf16{true, true}},
        {"Latin letters beyond ASCII keep a zero high byte", utf16("caf", true) + "\xE9" + '\0' + utf16(line, true),
         Utf16{true, false}},
        {"UTF-8", line, std::nullopt},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + line, std::nullopt},
        {"UTF-8 beyond ASCII", "caf\xC3\xA9 \xE2\x9F\xA6 " + line, std::nullopt},
        {"empty", "", std::nullopt},
        {"one character is too little to tell", utf16("1", true), std::nullopt},
        {"zeros only", std::string(64, '\0'), std::nullopt},
        {"a zero now and then", line + '\0' + line + '\0', std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FileContents::utf16Text(c.head), c.text) << c.name;
}

// The suggested command depends on the mark: with one, iconv gets UTF-16 and reads the order from
// it; without one the order must be named, as in UTF-16BE. The new name takes "-utf8" before its
// extension.
TEST(FileContentsTest, Utf16TextIsRefusedWithItsEncodingAndAWayToConvertIt) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("plain.logcat"), line);
    // No extension and no mark: the contents alone make it a logcat dump, so the suggested name
    // gains .logcat, while "notes" below, which holds no log lines, becomes plain "notes-utf8".
    TestSupport::writeFile(dir.file("saved"), utf16(line, false));
    TestSupport::writeFile(dir.file("notes"), "\xFF\xFE" + utf16("shopping list\r\n", true));
    const struct {
        std::string path;
        // The whole message, or none when this check has no objection. An unreadable file gives an
        // empty head and so passes here.
        std::optional<std::string> words;
    } cases[] = {
        {TestSupport::fixturePath("logcat/utf16le-bom.logcat"),
         "utf16le-bom.logcat is UTF-16 text (little-endian), as Windows PowerShell saves a command's output; Lumivane "
         "reads UTF-8. Convert it first, e.g. `iconv -f UTF-16 -t UTF-8 utf16le-bom.logcat > "
         "utf16le-bom-utf8.logcat`, and open the converted file."},
        {dir.file("saved"),
         "saved is UTF-16 text (big-endian, without a byte-order mark), as Windows PowerShell saves a command's "
         "output; Lumivane reads UTF-8. Convert it first, e.g. `iconv -f UTF-16BE -t UTF-8 saved > "
         "saved-utf8.logcat`, and open the converted file."},
        // Whatever the name: here a PowerShell copy of a `-v color` dump named .log.
        {TestSupport::fixturePath("logcat/powershell-color.log"),
         "powershell-color.log is UTF-16 text (little-endian), as Windows PowerShell saves a command's output; "
         "Lumivane reads UTF-8. Convert it first, e.g. `iconv -f UTF-16 -t UTF-8 powershell-color.log > "
         "powershell-color-utf8.log`, and open the converted file."},
        {dir.file("notes"),
         "notes is UTF-16 text (little-endian), as Windows PowerShell saves a command's output; Lumivane reads UTF-8. "
         "Convert it first, e.g. `iconv -f UTF-16 -t UTF-8 notes > notes-utf8`, and open the converted file."},
        {dir.file("plain.logcat"), std::nullopt},
        {TestSupport::fixturePath("logcat/bom-threadtime.logcat"), std::nullopt},
        {dir.file("missing.logcat"), std::nullopt},  // opening it says why
    };
    for (const auto& c : cases) {
        // The message names the last component, not the full path. With no slash, `rfind` gives
        // npos, and adding 1 wraps to 0, which keeps the whole string.
        const std::string name = c.path.substr(c.path.rfind('/') + 1);
        EXPECT_EQ(FileContents::notUtf8(head(c.path), name), c.words) << c.path;
    }
}

// Places count runs, not bytes: 512 zeros in a row are one place and pass, while two lone zeros
// apart are two places and refuse the text. For bad UTF-8 the limit is more than half: 256 of 261
// is refused, 256 of 512 is not.
TEST(FileContentsTest, BytesAreNoTextWhenNulBytesLieInSeveralPlacesOrMostAreNoUtf8) {
    using FileContents::Binary;
    const std::string dump = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    std::string highBytes;
    // The values run from 80 to BF four times over. No lead byte comes before them, so all 256
    // count as invalid.
    for (int i = 0; i < 256; ++i) highBytes += static_cast<char>(0x80 + i % 0x40);  // continuation bytes alone
    const struct {
        const char* name;
        std::string head;
        // The figures start with the number of bytes looked at and end with those that are no
        // UTF-8; the NUL bytes and the places they lie in stand between.
        std::optional<Binary> binary;
    } cases[] = {
        {"a dump", dump, std::nullopt},
        {"a dump with a few invalid bytes", dump.substr(0, 100) + "\xFF\xC3 \xE2\x82" + dump.substr(100), std::nullopt},
        {"Latin-1 text",
         "Gr\xFC\xDF"
         "e aus K\xF6ln, caf\xE9\n" +
             dump,
         std::nullopt},
        {"UTF-8 beyond ASCII", "caf\xC3\xA9 \xE2\x9F\xA6 \xF0\x9F\x98\x80\n" + dump, std::nullopt},
        {"a sequence cut by the end of what is looked at", dump + "\xE2\x82", std::nullopt},
        // A log that a crash left with a gap of zeros, and wrote on after it.
        {"one run of NUL bytes", dump + std::string(512, '\0') + dump, std::nullopt},
        {"NUL bytes in two places", dump + '\0' + dump + '\0', Binary{dump.size() * 2 + 2, 2, 2, 0}},
        {"mostly no UTF-8", highBytes + "ascii", Binary{261, 0, 0, 256}},
        {"half no UTF-8 is not most", highBytes + std::string(256, 'a'), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FileContents::binaryBytes(c.head), c.binary) << c.name;
}

TEST(FileContentsTest, BytesThatAreNoTextAreRefusedNamingTheKindTheyWereTakenFor) {
    TestSupport::TempDir dir;
    std::string latin;
    // The values stay within C0 to EF, which are lead bytes or invalid ones, and none is followed
    // by a continuation byte. So all 300 are bad, and the newline makes the 301 of the expected
    // message.
    for (int i = 0; i < 300; ++i) latin += static_cast<char>(0xC0 + i % 0x30);
    TestSupport::writeFile(dir.file("latin.json"), latin + "\n");
    // The ending for binary data with NUL bytes. The Latin case goes on with advice on converting
    // the encoding, so its message is written out in full.
    const std::string remedy = ". Open the log's text itself; unpack a compressed one first.";
    const struct {
        std::string path;
        // Supplies the last part of the reason, what the file cannot be read as: logcat gives "an
        // Android logcat dump", console "a LumivaneKit export".
        const SourceDescriptor& kind;
        std::optional<std::string> words;
    } cases[] = {
        {TestSupport::fixturePath("logcat/random-bytes.logcat"), SourceDescriptor::logcat(),
         "random-bytes.logcat is not a text log: its first 8192 bytes hold 25 NUL bytes in 25 places, as binary "
         "data does (a compressed file, an archive, another program's file), so it cannot be read as an Android "
         "logcat dump" +
             remedy},
        {dir.file("latin.json"), SourceDescriptor::console(),
         "latin.json is not a text log: 300 of its first 301 bytes are no UTF-8 text, as in binary data or text in "
         "another encoding, so it cannot be read as a LumivaneKit export. Open the log's text itself; unpack a "
         "compressed one first, and convert text in another encoding to UTF-8 (e.g. `iconv -f <its encoding> -t "
         "UTF-8 latin.json > <new name>`)."},
        // UTF-16 is told as such, before its zeros could count as binary.
        {TestSupport::fixturePath("logcat/powershell-color.log"), SourceDescriptor::logcat(),
         FileContents::notUtf8(head(TestSupport::fixturePath("logcat/powershell-color.log")), "powershell-color.log")},
        {TestSupport::fixturePath("logcat/color.logcat"), SourceDescriptor::logcat(), std::nullopt},
        {dir.file("missing.logcat"), SourceDescriptor::logcat(), std::nullopt},  // opening it says why
    };
    for (const auto& c : cases) {
        const std::string name = c.path.substr(c.path.rfind('/') + 1);
        EXPECT_EQ(FileContents::notText(head(c.path), name, c.kind), c.words) << c.path;
    }
    // The expected words for this fixture came from `notUtf8` itself, so two missing answers would
    // also compare equal. This makes sure that there was a message to compare.
    EXPECT_TRUE(FileContents::notUtf8(head(TestSupport::fixturePath("logcat/powershell-color.log")), "x"));
}

// `looksLikeLogcat` gets bytes and no name. If it missed UTF-16, a .txt or .log dump would be
// turned away as an unknown kind, and the user would not learn that converting it is enough.
TEST(FileContentsTest, AUtf16LogcatDumpLooksLikeLogcatSoThatItIsRefusedForItsEncoding) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("dump.txt"),
                           TestSupport::readFile(TestSupport::fixturePath("logcat/utf16le-bom.logcat")));
    // One finished line without a mark is enough, so the encoding has to be worked out from the
    // zeros before the line can be matched.
    TestSupport::writeFile(dir.file("unmarked.log"), utf16(line, true));
    TestSupport::writeFile(dir.file("notes.txt"), "\xFF\xFE" + utf16("shopping list\r\nmilk\r\n", true));
    EXPECT_TRUE(FileContents::looksLikeLogcat(head(dir.file("dump.txt"))));
    EXPECT_TRUE(FileContents::looksLikeLogcat(head(dir.file("unmarked.log"))));
    // UTF-16 with its mark, yet no logcat line in it: the encoding by itself must not make a file
    // a dump.
    EXPECT_FALSE(FileContents::looksLikeLogcat(head(dir.file("notes.txt"))));
    // Its colour escapes are read past as they are in UTF-8.
    EXPECT_TRUE(FileContents::looksLikeLogcat(head(TestSupport::fixturePath("logcat/powershell-color.log"))));
}

}  // namespace

}  // namespace file_contents_test

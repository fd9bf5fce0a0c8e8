// What a text file's first bytes say before it is loaded: UTF-16 told from UTF-8 (with or without
// their marks), the words that refuse it, and a UTF-16 logcat dump named .txt still taken for one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Support/TestSupport.hpp"
#include "capture/FileContents.hpp"

namespace file_contents_test {

namespace {

using FileContents::Utf16;

/// ASCII text as UTF-16 in either byte order, without a mark.
std::string utf16(std::string_view ascii, bool littleEndian) {
    std::string bytes;
    for (const char c : ascii) {
        bytes += littleEndian ? c : '\0';
        bytes += littleEndian ? '\0' : c;
    }
    return bytes;
}

const std::string line = "12-18 09:14:02.101  1502  1502 I PowerUI: start\r\n";

TEST(FileContentsTest, Utf16IsToldByItsMarkOrByZerosInEveryOtherPlace) {
    const struct {
        const char* name;
        std::string head;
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

TEST(FileContentsTest, Utf16TextIsRefusedWithItsEncodingAndAWayToConvertIt) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("plain.logcat"), line);
    TestSupport::writeFile(dir.file("saved"), utf16(line, false));
    const struct {
        std::string path;
        std::optional<std::string> words;
    } cases[] = {
        {TestSupport::fixturePath("logcat/utf16le-bom.logcat"),
         "utf16le-bom.logcat is UTF-16 text (little-endian), as Windows PowerShell saves a command's output; Lumivane "
         "reads UTF-8. Convert it first, e.g. `iconv -f UTF-16 -t UTF-8 utf16le-bom.logcat > "
         "utf16le-bom-utf8.logcat`, and open the converted file."},
        {dir.file("saved"),
         "saved is UTF-16 text (big-endian, without a byte-order mark), as Windows PowerShell saves a command's "
         "output; Lumivane reads UTF-8. Convert it first, e.g. `iconv -f UTF-16BE -t UTF-8 saved > saved-utf8`, and "
         "open the converted file."},
        {dir.file("plain.logcat"), std::nullopt},
        {TestSupport::fixturePath("logcat/bom-threadtime.logcat"), std::nullopt},
        {dir.file("missing.logcat"), std::nullopt},  // opening it says why
    };
    for (const auto& c : cases) {
        const std::string name = c.path.substr(c.path.rfind('/') + 1);
        EXPECT_EQ(FileContents::notUtf8(c.path, name), c.words) << c.path;
    }
}

TEST(FileContentsTest, AUtf16LogcatDumpLooksLikeLogcatSoThatItIsRefusedForItsEncoding) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("dump.txt"), TestSupport::readFile(TestSupport::fixturePath("logcat/utf16le-bom.logcat")));
    TestSupport::writeFile(dir.file("unmarked.log"), utf16(line, true));
    TestSupport::writeFile(dir.file("notes.txt"), "\xFF\xFE" + utf16("shopping list\r\nmilk\r\n", true));
    EXPECT_TRUE(FileContents::looksLikeLogcat(dir.file("dump.txt")));
    EXPECT_TRUE(FileContents::looksLikeLogcat(dir.file("unmarked.log")));
    EXPECT_FALSE(FileContents::looksLikeLogcat(dir.file("notes.txt")));
}

}  // namespace

}  // namespace file_contents_test

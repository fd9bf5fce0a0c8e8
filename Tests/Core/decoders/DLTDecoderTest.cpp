/*
 * Checks the decoder of DLT logs from the single argument up to whole captures. Message and the
 * argument helpers write bytes exactly as told, wrong lengths and versions included; DLTDecoder
 * turns them into rows, and the tests compare rows, skipped bytes and bytes still pending. The
 * decoder carries state between reads: consume() gives the rows that are certain, and finish()
 * settles what was held back, so losses are read after it. Much of the rest is about damage, where
 * the same bytes must give the same rows however reads cut them. Captures recorded from real tools
 * are compared with the text dlt-convert prints for them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <cstring>
#include <span>
#include <tuple>

#include "Support/DLTConvertText.hpp"
#include "decoders/DLTDecoder.hpp"
#include "decoders/DLTPayload.hpp"
#include "Support/TestSupport.hpp"

namespace dlt_decoder_test {

namespace {

using namespace std::string_literals;

// The decoder gets its clock from outside, so a row dated by it can be told from one dated by a
// storage header. The quarter second is exact in binary, which lets times be compared with ==.
constexpr double clockTime = 1'700'000'000.25;

// Takes the value's bytes from the lowest up and places them from the front or from the back:
// 0x1234 in 2 bytes is 34 12, or 12 34 when big-endian. Bytes that do not fit the size are lost.
// The size must not exceed 8, since a shift by 64 bits is undefined.
std::string bytesOf(uint64_t value, size_t size, bool bigEndian) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<char>((value >> (8 * i)) & 0xFF);
        out[bigEndian ? size - 1 - i : i] = byte;
    }
    return out;
}
std::string le32(uint32_t v) { return bytesOf(v, 4, false); }
std::string be16(uint16_t v) { return bytesOf(v, 2, true); }
std::string be32(uint32_t v) { return bytesOf(v, 4, true); }

/// An identifier as its 4 bytes, padded with NUL.
std::string id4(std::string_view id) {
    // Cuts a longer identifier as well as padding a shorter one: "NAV" becomes 4E 41 56 00, and
    // "STOR" fills all four bytes.
    std::string out(id);
    out.resize(4, '\0');
    return out;
}

/// Message info of a verbose log message at a DLT log level (1 fatal ... 6 verbose).
constexpr uint8_t verboseLog(unsigned level) { return static_cast<uint8_t>(0x01 | (level << 4)); }

// A message described by its parts. bytes() writes the optional storage header of 16 bytes, the
// standard header of 4, then the optional fields, the extended header of 10 and the payload.
// Nothing is checked, so a test can ask for a message no sound writer would send.
struct Message {
    // Written little-endian whatever the message's own byte order is. The microseconds are signed,
    // which lets a test move the time back.
    struct Storage {
        uint32_t seconds = 0;
        int32_t micros = 0;
        std::string ecu;
    };
    // Left as it is, this is a verbose log message at Info with an argument count of 0 and both
    // identifiers all NUL, which read as absent.
    struct Extended {
        uint8_t info = verboseLog(4);
        uint8_t arguments = 0;
        std::string app, context;
    };
    std::optional<Storage> storage{};
    uint8_t counter = 0;
    std::optional<std::string> ecu{};
    std::optional<uint32_t> session{}, tmsp{};
    std::optional<Extended> extended{};
    // Sets the flag in the header and nothing else. The payload is written as given, so its
    // arguments have to be built with the same byte order.
    bool bigEndian = false;
    std::string payload{};
    std::optional<uint16_t> length{};  // what the length field says, when not the true length
    uint8_t version = 1;

    // The body comes first because the length field needs its size. The type byte collects a flag
    // for each part that is present, and a reader finds the parts by those flags alone, so flags
    // and bytes have to be written in step.
    std::string bytes() const {
        std::string body;
        // The version fills the top three bits: version 1 is 0x20, and with an extended header and
        // an ECU the byte becomes 0x25.
        uint8_t type = static_cast<uint8_t>(version << 5);
        if (extended) type |= 0x01;
        if (bigEndian) type |= 0x02;
        // The comma keeps flag and bytes under the same condition. ECU, session and time have to
        // follow in this order, since nothing but the flags tells a reader which is which.
        if (ecu) type |= 0x04, body += id4(*ecu);
        if (session) type |= 0x08, body += be32(*session);
        if (tmsp) type |= 0x10, body += be32(*tmsp);
        if (extended) {
            body += static_cast<char>(extended->info);
            body += static_cast<char>(extended->arguments);
            body += id4(extended->app) + id4(extended->context);
        }
        body += payload;
        std::string out;
        if (storage)
            out = std::string("DLT\x01", 4) + le32(storage->seconds) + le32(static_cast<uint32_t>(storage->micros)) +
                  id4(storage->ecu);
        out += static_cast<char>(type);
        out += static_cast<char>(counter);
        // The length counts the standard header and all after it, but not the storage header: an
        // ECU, an extended header and 9 bytes of payload give 4 + 4 + 10 + 9 = 27. It has 16 bits,
        // so a body of more than 65531 bytes would wrap.
        out += be16(length.value_or(static_cast<uint16_t>(4 + body.size())));
        return out + body;
    }
};

// Verbose arguments: a 4-byte type info, then the value.
std::string typeInfo(uint32_t info, bool big = false) { return bytesOf(info, 4, big); }
// The length counts the closing NUL: "hi" takes 4 bytes of type info, then 03 00, then 68 69 00,
// which is 9 bytes in all.
std::string stringArg(std::string_view text, bool big = false) {
    return typeInfo(0x200, big) + bytesOf(text.size() + 1, 2, big) + std::string(text) + '\0';
}
// In 0x43, bit 0x40 says unsigned and the low digit 3 says 4 bytes.
std::string uint32Arg(uint32_t value, bool big = false) { return typeInfo(0x43, big) + bytesOf(value, 4, big); }
std::string boolArg(uint8_t value) { return typeInfo(0x11) + std::string(1, static_cast<char>(value)); }
/// A number's variable info: the lengths of its name and unit, then both (each as given,
/// with its NUL or without).
std::string nameAndUnit(std::string_view name, std::string_view unit, bool big = false) {
    // The sizes include a NUL only if the caller passed one. "speed\0"s counts 6, while the same
    // literal without the s would end at the NUL and count 5.
    return bytesOf(name.size(), 2, big) + bytesOf(unit.size(), 2, big) + std::string(name) + std::string(unit);
}

// Never ends the input, so a message the decoder holds back for more evidence does not show up
// here. Use decodeAndFinish() where that matters.
std::vector<LogRow> decode(std::string_view bytes) {
    DLTDecoder decoder([] { return clockTime; });
    return decoder.consume(bytes);
}

/// All of `bytes`, then the end of input.
std::vector<LogRow> decodeAndFinish(std::string_view bytes) {
    DLTDecoder decoder([] { return clockTime; });
    auto rows = decoder.consume(bytes);
    auto last = decoder.finish();
    rows.insert(rows.end(), last.begin(), last.end());
    return rows;
}

// Spells the expected hex by its own arithmetic instead of calling the code under test. Values
// wrap at 256, in step with countingBytes(): hexPairs(3) is "00 01 02".
std::string hexPairs(size_t count, size_t from = 0) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i) text += ' ';
        static constexpr char digits[] = "0123456789abcdef";
        text += digits[((from + i) & 0xFF) >> 4];
        text += digits[(from + i) & 0x0F];
    }
    return text;
}
std::string countingBytes(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += static_cast<char>(i & 0xFF);
    return out;
}

// Only the end of an identifier is trimmed. If nothing is left it counts as absent, not as an
// empty text, and a byte that is not UTF-8 becomes the replacement character.
TEST(DLTDecoderTest, IdentifierText) {
    const struct {
        std::string bytes;
        std::optional<std::string> text;
    } cases[] = {
        {std::string("ABC\0", 4), "ABC"},
        {"ECU1", "ECU1"},
        {"    ", std::nullopt},
        {std::string(4, '\0'), std::nullopt},
        {std::string("AB \0", 4), "AB"},                     // trailing spaces and NULs, in any mix
        {std::string("\0ABC", 4), std::string("\0ABC", 4)},  // leading ones stay
        {" AB ", " AB"},
        {std::string("A\xFF\0\0", 4), "A\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(DLTDecoder::idText(c.bytes), c.text) << c.bytes;
}

TEST(DLTDecoderTest, MessageKind) {
    using L = LumivaneLogLevel;
    // The second number is a log level only for type 0, and only from 1 to 6; otherwise the level
    // is Info. A type from 4 upwards has no text, so its row's type column stays empty.
    const struct {
        unsigned type, info;
        std::optional<std::string> text;
        LumivaneLogLevel level;
    } cases[] = {
        {0, 1, "Log", L::Fatal},       {0, 2, "Log", L::Error},       {0, 3, "Log", L::Warning},
        {0, 4, "Log", L::Info},        {0, 5, "Log", L::Debug},       {0, 6, "Log", L::Trace},
        {0, 0, "Log", L::Info},        {0, 7, "Log", L::Info},        {0, 15, "Log", L::Info},
        {1, 1, "AppTrace", L::Info},   {2, 2, "NwTrace", L::Info},    {3, 2, "Control", L::Info},
        {4, 1, std::nullopt, L::Info}, {7, 3, std::nullopt, L::Info},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DLTDecoder::messageKind(c.type, c.info), (DLTDecoder::MessageKind{c.text, c.level}))
            << c.type << "/" << c.info;
}

/// One verbose argument: its type info and bytes, the text it reads as (none: not decoded)
/// and the bytes it takes.
struct ArgumentCase {
    const char* name;
    uint32_t info;
    std::string bytes;
    bool big;
    std::optional<std::string> text;
    // Counted after the type info and including the length field. The reader moves on by this
    // much, so a wrong value would misread every argument that follows.
    size_t used;
};

void expectArgumentTexts(std::span<const ArgumentCase> cases) {
    for (const auto& c : cases) {
        size_t used = 0;
        EXPECT_EQ(DLTPayload::argumentText(c.info, c.bytes, c.big, used), c.text) << c.name;
        // For an argument that is not decoded the count means nothing, so it is not compared.
        if (c.text) {
            EXPECT_EQ(used, c.used) << c.name;
        }
    }
}

TEST(DLTDecoderTest, ArgumentTypes) {
    const double pi = 3.14159;
    // The string "hi" takes 2 bytes of length and 3 of text, hence 5. Where several kind bits are
    // set one of them wins: string over raw, unsigned over signed. Floats print in the fewest
    // digits that read back the same, so 0.1f is "0.1". A length that runs past the bytes gives no
    // text, never a partial one.
    const ArgumentCase cases[] = {
        {"string", 0x200, bytesOf(3, 2, false) + std::string("hi\0", 3), false, "hi", 5},
        {"string big-endian", 0x200, bytesOf(3, 2, true) + std::string("hi\0", 3), true, "hi", 5},
        {"string, trailing NULs cut", 0x8200, bytesOf(5, 2, false) + std::string("ok\0\0\0", 5), false, "ok", 7},
        {"string, UTF-8 coding bits ignored", 0x8200, bytesOf(2, 2, false) + "\xC3\xBC", false, "\xC3\xBC", 4},
        {"string, invalid UTF-8 repaired", 0x200, bytesOf(2, 2, false) + "a\xFF", false, "a\xEF\xBF\xBD", 4},
        {"string past the end", 0x200, bytesOf(9, 2, false) + "short", false, std::nullopt, 0},
        {"string without its length", 0x200, std::string(1, '\0'), false, std::nullopt, 0},
        {"raw", 0x400, bytesOf(3, 2, false) + "\x01\xAB\xFF", false, "01 ab ff", 5},
        {"raw, empty", 0x400, bytesOf(0, 2, false), false, "", 2},
        {"string and raw bits: string", 0x600, bytesOf(1, 2, false) + "x", false, "x", 3},
        {"bool true", 0x11, "\x01", false, "true", 1},
        {"bool false", 0x11, std::string(1, '\0'), false, "false", 1},
        {"bool, any non-zero", 0x13, "\x7F rest", false, "true", 1},  // one byte whatever the length says
        {"bool without its byte", 0x11, "", false, std::nullopt, 0},
        {"uint8", 0x41, "\xFF", false, "255", 1},
        {"uint16 big-endian", 0x42, "\x01\x02", true, "258", 2},
        {"uint32", 0x43, bytesOf(7, 4, false), false, "7", 4},
        {"uint64", 0x44, bytesOf(UINT64_MAX, 8, false), false, "18446744073709551615", 8},
        {"sint8", 0x21, "\xFF", false, "-1", 1},
        {"sint16", 0x22, bytesOf(0x8000, 2, false), false, "-32768", 2},
        {"sint32", 0x23, bytesOf(static_cast<uint32_t>(-42), 4, false), false, "-42", 4},
        {"sint64", 0x24, bytesOf(static_cast<uint64_t>(INT64_MIN), 8, false), false, "-9223372036854775808", 8},
        {"unsigned wins over signed", 0x61, "\xFF", false, "255", 1},
        {"float32", 0x83, bytesOf(std::bit_cast<uint32_t>(1.5f), 4, false), false, "1.5", 4},
        {"float32, shortest digits", 0x83, bytesOf(std::bit_cast<uint32_t>(0.1f), 4, false), false, "0.1", 4},
        {"float64 big-endian", 0x84, bytesOf(std::bit_cast<uint64_t>(pi), 8, true), true, "3.14159", 8},
        {"float16", 0x82, "\x00\x3C"s, false, std::nullopt, 0},
        {"128-bit", 0x45, std::string(16, '\1'), false, std::nullopt, 0},
        {"no length", 0x40, "\x01", false, std::nullopt, 0},
        {"no kind bits", 0x03, "\x01\x02\x03\x04", false, std::nullopt, 0},
        {"uint32 past the end", 0x43, "\x01\x02", false, std::nullopt, 0},
    };
    expectArgumentTexts(cases);
}

TEST(DLTDecoderTest, VariableInfoArguments) {
    // Laid out as libdlt's *_attr writers lay them out: numbers carry a name and a unit, bools
    // a name only, strings and raw data a name after their length. The text is the value alone,
    // as dlt-convert -a prints it.
    const auto u16 = [](uint16_t v, bool big = false) { return bytesOf(v, 2, big); };
    const auto u32 = [](uint32_t v, bool big = false) { return bytesOf(v, 4, big); };
    // Bit 0x800 says that variable info is there, and the count has to include it: for "speed" and
    // "km/h" with their NULs that is 2 + 2 bytes of lengths, 6 + 5 of text and 4 of value, 19
    // together. A string has its own length before its name's length, so "hello world" named
    // "greeting" takes 2 + 2 + 9 + 12 = 25.
    const ArgumentCase cases[] = {
        {"uint32 with name and unit", 0x843, nameAndUnit("speed\0"s, "km/h\0"s) + u32(42), false, "42", 19},
        {"uint32 big-endian", 0x843, nameAndUnit("speed\0"s, "km/h\0"s, true) + u32(42, true), true, "42", 19},
        {"sint32 as dlt-example-user sends it: no name, no unit", 0x823, nameAndUnit("", "") + u32(39), false, "39", 8},
        {"sint16 with empty name and unit", 0x822, nameAndUnit("\0"s, "\0"s) + u16(0xFFF9), false, "-7", 8},
        {"sint8 with a name and no unit", 0x821, nameAndUnit("delta\0"s, "") + "\xFF", false, "-1", 11},
        {"uint8 with a unit and no name", 0x841, nameAndUnit("", "ms\0"s) + "\x05", false, "5", 8},
        {"uint64", 0x844, nameAndUnit("a\0"s, "b\0"s) + bytesOf(UINT64_MAX, 8, false), false, "18446744073709551615",
         16},
        {"float32", 0x883, nameAndUnit("f\0"s, "u\0"s) + u32(std::bit_cast<uint32_t>(0.25f)), false, "0.25", 12},
        {"float64 big-endian", 0x884,
         nameAndUnit("ratio\0"s, "x\0"s, true) + bytesOf(std::bit_cast<uint64_t>(1.5), 8, true), true, "1.5", 20},
        {"bool with a name", 0x811, u16(6) + "ready\0"s + "\x01", false, "true", 9},
        {"bool big-endian with an empty name", 0x811, u16(1, true) + "\0"s + "\0"s, true, "false", 4},
        {"string with a name", 0xA00, u16(12) + u16(9) + "greeting\0"s + "hello world\0"s, false, "hello world", 25},
        {"string big-endian", 0xA00, u16(3, true) + u16(2, true) + "n\0"s + "hi\0"s, true, "hi", 9},
        {"string with no name", 0xA00, u16(6) + u16(0) + "plain\0"s, false, "plain", 10},
        {"raw with a name", 0xC00, u16(3) + u16(5) + "blob\0"s + "\x01\x02\xFF", false, "01 02 ff", 12},
        // Cut or overlong lengths: not decoded.
        {"name runs past the end", 0x843, u16(40) + u16(0) + "speed\0"s + u32(1), false, std::nullopt, 0},
        {"unit runs past the end", 0x843, u16(1) + u16(40) + "\0"s + u32(1), false, std::nullopt, 0},
        {"value cut off after name and unit", 0x843, nameAndUnit("n\0"s, "") + "\x01\x02", false, std::nullopt, 0},
        {"lengths cut off", 0x843, "\x01"s, false, std::nullopt, 0},
        {"bool's name runs past the end", 0x811, u16(9) + "ab", false, std::nullopt, 0},
        {"bool without its byte", 0x811, u16(2) + "b\0"s, false, std::nullopt, 0},
        {"string without its name's length", 0xA00, u16(3) + "\0"s, false, std::nullopt, 0},
        {"string's name runs past the end", 0xA00, u16(1) + u16(50) + "x", false, std::nullopt, 0},
        {"string's bytes run past the end", 0xA00, u16(20) + u16(2) + "n\0"s + "short", false, std::nullopt, 0},
        {"float16 with a name: unsupported as without", 0x882, nameAndUnit("", "") + "\x00\x3C"s, false, std::nullopt,
         0},
    };
    expectArgumentTexts(cases);
}

TEST(DLTDecoderTest, VerbosePayloads) {
    // 100 bytes behind a type the decoder does not support, more than the 64 that are shown as hex
    // before the ellipsis.
    const std::string unsupported = typeInfo(0x45) + countingBytes(100);
    // A count of 0 does not mean no arguments: they are read until fewer than 4 bytes, the size of
    // a type info, remain. A count above 0 ends the reading even if more follows. After an
    // unsupported type nothing further can be found, as its size is unknown, so the rest is shown
    // as hex without the type info itself.
    const struct {
        const char* name;
        std::string payload;
        unsigned count;
        bool big;
        std::string text;
    } cases[] = {
        {"three arguments", stringArg("hi") + uint32Arg(7) + boolArg(1), 3, false, "hi 7 true"},
        {"big-endian", stringArg("hi", true) + uint32Arg(7, true), 2, true, "hi 7"},
        {"count 0 reads until fewer than 4 bytes remain", stringArg("a") + uint32Arg(1) + "\x01\x02\x03", 0, false,
         "a 1"},
        {"arguments beyond the count are ignored", stringArg("a") + stringArg("b"), 1, false, "a"},
        {"unsupported type: hex of the rest", stringArg("x") + unsupported, 0, false,
         "x " + hexPairs(64) + " \xE2\x80\xA6"},
        {"unsupported type with nothing after it", stringArg("x") + typeInfo(0x45), 0, false, "x"},
        {"argument past the end: said to be cut", typeInfo(0x43) + "\x01\x02", 0, false,
         "[uint32 cut short: 2 of 4 bytes: 01 02]"},
        {"variable info, as dlt-example-user sends it",
         typeInfo(0x823) + nameAndUnit("", "") + bytesOf(39, 4, false) + stringArg("hello from level 1 sample text"), 2,
         false, "39 hello from level 1 sample text"},
        {"variable info, big-endian",
         typeInfo(0x843, true) + nameAndUnit("n\0"s, "u\0"s, true) + bytesOf(7, 4, true) + stringArg("x", true), 2,
         true, "7 x"},
        {"variable info whose name runs past the end: said to be cut",
         stringArg("x") + typeInfo(0x843) + bytesOf(0x20, 2, false) + bytesOf(0, 2, false) + "ab", 0, false,
         "x [uint32 cut short in its name: 2 of 32 bytes]"},
        {"shorter than a type info", "\x00\x02\x00"s, 1, false, ""},
        {"empty", "", 0, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DLTPayload::verboseArguments(c.payload, c.count, c.big), c.text) << c.name;
}

// An argument that the end of its message cuts short is said to be cut, with how many of its
// bytes are there of how many, after the arguments before it; an argument of a type that is not
// supported stays hex, as before.
TEST(DLTDecoderTest, AnArgumentCutShortByTheMessagesEndIsSaidToBeCut) {
    const auto u16 = [](uint16_t v, bool big = false) { return bytesOf(v, 2, big); };
    // A whole argument stands before each cut one, to show that what was already read is kept.
    const std::string before = stringArg("speed");
    // The two numbers in the text belong to the part that was cut: for the named uint32 with 2 of
    // the unit's 5 bytes they are 2 and 5, not the size of the value. Where some of a value's
    // bytes are there they are shown, as text for a string and as hex for the others.
    const struct {
        const char* name;
        std::string argument;  // type info and what of the argument the message holds
        bool big;
        std::string text;
    } cases[] = {
        {"uint64 of 4 bytes", typeInfo(0x44) + "\x01\x02\x03\x04", false,
         "[uint64 cut short: 4 of 8 bytes: 01 02 03 04]"},
        {"sint16 of 1 byte, big-endian", typeInfo(0x22, true) + "\xFF", true, "[sint16 cut short: 1 of 2 bytes: ff]"},
        {"uint32 with no byte", typeInfo(0x43), false, "[uint32 cut short: 0 of 4 bytes]"},
        {"float64 of 5 bytes", typeInfo(0x84) + "\x00\x00\x00\xF8\x3F"s, false,
         "[float64 cut short: 5 of 8 bytes: 00 00 00 f8 3f]"},
        {"float32 of 3 bytes", typeInfo(0x83) + "\x00\x00\xC0"s, false, "[float32 cut short: 3 of 4 bytes: 00 00 c0]"},
        {"bool with no byte", typeInfo(0x11), false, "[bool cut short: 0 of 1 bytes]"},
        {"string whose length is longer than what is left", typeInfo(0x200) + u16(9) + "short", false,
         "[string cut short: 5 of 9 bytes: short]"},
        {"string, big-endian, cut inside a character", typeInfo(0x200, true) + u16(4, true) + "\xC3", true,
         "[string cut short: 1 of 4 bytes: \xEF\xBF\xBD]"},
        {"string whose length is cut", typeInfo(0x200) + "\x05", false,
         "[string cut short in its length: 1 of 2 bytes]"},
        {"raw of 10 bytes with 3 there", typeInfo(0x400) + u16(10) + "\x01\xAB\xFF", false,
         "[raw cut short: 3 of 10 bytes: 01 ab ff]"},
        {"named uint32 whose unit is cut", typeInfo(0x843) + u16(2) + u16(5) + "n\0"s + "km", false,
         "[uint32 cut short in its unit: 2 of 5 bytes]"},
        {"named uint32 whose value is cut", typeInfo(0x843) + nameAndUnit("n\0"s, "u\0"s) + "\x07\x00"s, false,
         "[uint32 cut short: 2 of 4 bytes: 07 00]"},
        {"named bool whose name's length is cut", typeInfo(0x811) + "\x02", false,
         "[bool cut short in its length: 1 of 2 bytes]"},
        {"named string whose name is cut", typeInfo(0xA00) + u16(3) + u16(6) + "na", false,
         "[string cut short in its name: 2 of 6 bytes]"},
        // Not supported, cut or not: the rest as hex.
        {"float16", typeInfo(0x82) + "\x3C", false, "3c"},
        {"128-bit", typeInfo(0x45) + "\x01\x02", false, "01 02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One flag decides the byte order of the whole payload, so a big-endian case needs its
        // leading argument in that order too.
        const std::string first = c.big ? stringArg("speed", true) : before;
        EXPECT_EQ(DLTPayload::verboseArguments(first + c.argument, 2, c.big), "speed " + c.text);
        // And as the row of a whole message, whose other fields stay as they are.
        const Message message{.counter = 7,
                              .ecu = "ECU1",
                              .extended = Message::Extended{verboseLog(3), 2, "NAV", "ROUT"},
                              .bigEndian = c.big,
                              .payload = first + c.argument};
        // The input is ended first, so that a message held back at its very end still becomes a
        // row.
        const auto rows = decodeAndFinish(message.bytes());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].message, "speed " + c.text);
        EXPECT_EQ(rows[0].level, LumivaneLogLevel::Warning);
        EXPECT_EQ(std::tuple(rows[0].s0, rows[0].s1, rows[0].s2, rows[0].s3, rows[0].s4),
                  std::tuple("ECU1"s, "NAV"s, "ROUT"s, "Log"s, "7"s));
    }
    // A whole argument is no cut one.
    EXPECT_EQ(DLTPayload::cutArgumentText(0x43, bytesOf(7, 4, false), false), std::nullopt);
    // The length says 2 and both bytes are there. Being exactly full is not being cut, even
    // without a closing NUL.
    EXPECT_EQ(DLTPayload::cutArgumentText(0x200, bytesOf(2, 2, false) + "hi", false), std::nullopt);
}

// The first 4 bytes are the id, read in the message's byte order, and the size given is what
// follows them: 4 + 8 bytes print as 8. With fewer than 4 bytes there is no id to print. Hex stops
// after 64 bytes, and the ellipsis appears from the 65th on.
TEST(DLTDecoderTest, NonVerboseAndHexTexts) {
    EXPECT_EQ(DLTPayload::nonVerboseText("\x01\x02", false), "[non-verbose]");
    EXPECT_EQ(DLTPayload::nonVerboseText(le32(0x1234) + std::string(8, 'x'), false), "[non-verbose id=0x1234 8 bytes]");
    EXPECT_EQ(DLTPayload::nonVerboseText(be32(0xABCDEF01), true), "[non-verbose id=0xabcdef01 0 bytes]");
    EXPECT_EQ(DLTPayload::nonVerboseText(std::string(4, '\0') + "z", false), "[non-verbose id=0x0 1 bytes]");

    EXPECT_EQ(DLTPayload::hexText(""), "");
    EXPECT_EQ(DLTPayload::hexText("\x01\xAB\xFF"), "01 ab ff");
    EXPECT_EQ(DLTPayload::hexText(countingBytes(64)), hexPairs(64));
    EXPECT_EQ(DLTPayload::hexText(countingBytes(65)), hexPairs(64) + " \xE2\x80\xA6");
}

TEST(DLTDecoderTest, MessagesToRows) {
    using L = LumivaneLogLevel;
    // Spells out the columns: s0 ECU, s1 application, s2 context, s3 type, s4 counter, s5 session
    // and s6 the ECU's own time.
    const auto row = [](double ts, L level, std::string message, std::optional<std::string> ecu,
                        std::optional<std::string> app, std::optional<std::string> ctx, std::optional<std::string> type,
                        std::string count, std::optional<std::string> session = {},
                        std::optional<std::string> tmsp = {}) {
        LogRow r;
        r.timestamp = ts;
        r.level = level;
        r.message = std::move(message);
        r.s0 = std::move(ecu);
        r.s1 = std::move(app);
        r.s2 = std::move(ctx);
        r.s3 = std::move(type);
        r.s4 = std::move(count);
        r.s5 = std::move(session);
        r.s6 = std::move(tmsp);
        return r;
    };
    const uint32_t S = 1'765'000'000;
    // Storage seconds and microseconds add up, so 500000 gives half a second more and -250000 a
    // quarter less. The ECU time counts tenths of a millisecond and is printed with four decimals:
    // 12345678 is "1234.5678". In the info byte bit 0 says verbose, the next three bits hold the
    // type and the upper four the level: 0x26 is non-verbose, type 3, so "Control".
    const struct {
        const char* name;
        Message message;
        LogRow row;
    } cases[] = {
        {"file message: storage time, storage ECU",
         {.storage = Message::Storage{S, 500'000, "STOR"},
          .counter = 3,
          .extended = Message::Extended{verboseLog(2), 1, "APP", "CTX"},
          .payload = stringArg("boom")},
         row(S + 0.5, L::Error, "boom", "STOR", "APP", "CTX", "Log", "3")},
        {"negative microseconds move the time back",
         {.storage = Message::Storage{S, -250'000, "STOR"}, .extended = Message::Extended{}, .payload = stringArg("a")},
         row(S - 0.25, L::Info, "a", "STOR", std::nullopt, std::nullopt, "Log", "0")},
        {"TCP message: the clock's time, the header's ECU, session and ECU time",
         {.counter = 255,
          .ecu = "ECU1",
          .session = 4242,
          .tmsp = 12'345'678,
          .extended = Message::Extended{verboseLog(6), 2, "NAV", "ROUT"},
          .payload = stringArg("x") + uint32Arg(9)},
         row(clockTime, L::Trace, "x 9", "ECU1", "NAV", "ROUT", "Log", "255", "4242", "1234.5678")},
        {"ECU time 0",
         {.tmsp = 0, .extended = Message::Extended{}},
         row(clockTime, L::Info, "", std::nullopt, std::nullopt, std::nullopt, "Log", "0", std::nullopt, "0.0000")},
        {"NUL ECU in the header falls back to the storage ECU",
         {.storage = Message::Storage{S, 0, "STOR"}, .ecu = std::string(4, '\0'), .extended = Message::Extended{}},
         row(S, L::Info, "", "STOR", std::nullopt, std::nullopt, "Log", "0")},
        {"NUL ECU without a storage header is absent",
         {.ecu = std::string(4, '\0'), .extended = Message::Extended{}},
         row(clockTime, L::Info, "", std::nullopt, std::nullopt, std::nullopt, "Log", "0")},
        {"header ECU wins over the storage ECU",
         {.storage = Message::Storage{S, 0, "STOR"}, .ecu = "HEAD"},
         row(S, L::Info, "", "HEAD", std::nullopt, std::nullopt, std::nullopt, "0")},
        {"no extended header: hex payload at Info",
         {.counter = 1, .payload = "\x01\xAB\xFF"},
         row(clockTime, L::Info, "01 ab ff", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "1")},
        {"control message, non-verbose",
         {.extended = Message::Extended{0x06 | (2 << 4), 0, "DA1", "DC1"}, .payload = le32(0xF02) + "\x02\0\0\0\0"s},
         row(clockTime, L::Info, "[non-verbose id=0xf02 5 bytes]", std::nullopt, "DA1", "DC1", "Control", "0")},
        {"non-verbose big-endian payload",
         {.extended = Message::Extended{0x00 | (4 << 4), 0, "A", "C"},
          .bigEndian = true,
          .payload = be32(0x1234) + std::string(8, '\0')},
         row(clockTime, L::Info, "[non-verbose id=0x1234 8 bytes]", std::nullopt, "A", "C", "Log", "0")},
        {"non-verbose payload of 2 bytes",
         {.extended = Message::Extended{0x00, 0, "A", "C"}, .payload = "\x01\x02"},
         row(clockTime, L::Info, "[non-verbose]", std::nullopt, "A", "C", "Log", "0")},
        {"message type 5: no type text",
         {.extended = Message::Extended{0x01 | (5 << 1), 0, "A", "C"}},
         row(clockTime, L::Info, "", std::nullopt, "A", "C", std::nullopt, "0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A message that ends in "D" may be cut by a storage header that begins there: it
        // counts once that is ruled out, here by the end of input.
        const auto rows = decodeAndFinish(c.message.bytes());
        ASSERT_EQ(rows.size(), 1u);
        // The whole row is compared, so a column that ought to be absent must not come back as an
        // empty text.
        EXPECT_EQ(rows[0], c.row) << rows[0].message;
    }
}

TEST(DLTDecoderTest, MessagesThatCannotBeReadAreSkipped) {
    const Message good{.counter = 9, .extended = Message::Extended{}, .payload = stringArg("good")};
    // Messages cut to what their length field says.
    const std::string shortExtended =
        Message{.extended = Message::Extended{0x41, 1, "APP", "CTX"}, .length = 8}.bytes().substr(0, 8);
    // A length has to cover the headers that the flags announce. An extended header needs 4 + 10 =
    // 14 bytes and an ECU with a session needs 4 + 8 = 12, so a length of 8 is too small for
    // either.
    const struct {
        const char* name;
        std::string bytes;
        size_t pendingAfter;  // what is left waiting for more bytes
    } cases[] = {
        // A length below 4 skips exactly one byte; the other three wait as a possible start.
        {"length 2", "\x20\x00\x00\x02"s, 3},
        {"length 2 after a storage header", std::string("DLT\x01", 4) + std::string(12, 'x') + "\x20\x00\x00\x02"s, 3},
        // A header whose length cannot hold what it announces is no message start either.
        {"extended header past the length", shortExtended, 3},
        {"optional fields past the length", Message{.ecu = "ECU1", .session = 1, .length = 8}.bytes().substr(0, 8), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DLTDecoder decoder([] { return clockTime; });
        // The last three bytes stay pending because a header needs four: with one more byte they
        // could still begin a message. The input is not ended here, as that would settle them.
        EXPECT_TRUE(decoder.consume(c.bytes).empty());
        EXPECT_EQ(decoder.pendingBytes(), c.pendingAfter);
    }
    // What a skipped message announced is not read: the message after it decodes.
    DLTDecoder decoder([] { return clockTime; });
    // Both messages come in one read. The second is found by going on from within the first, not
    // by jumping ahead by the length the first one states.
    const auto rows = decoder.consume(shortExtended + good.bytes());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, "good");
}

/// A short stream mixing file and TCP messages, a message without extended header and a
/// big-endian one.
std::string mixedStream() {
    // Ends in a zero byte, which cannot begin a storage header, so the last message is not held
    // back and the tests using this stream need no finish().
    return Message{.storage = Message::Storage{1'765'000'000, 1, "STOR"},
                   .counter = 1,
                   .ecu = "ECU1",
                   .tmsp = 77,
                   .extended = Message::Extended{verboseLog(3), 2, "APP", "CTX"},
                   .payload = stringArg("first") + uint32Arg(1)}
               .bytes() +
           Message{.counter = 2, .session = 5, .payload = "\xDE\xAD"}.bytes() +
           Message{.counter = 3,
                   .extended = Message::Extended{verboseLog(1), 1, "APP2", "C2"},
                   .bigEndian = true,
                   .payload = stringArg("third", true)}
               .bytes() +
           Message{.storage = Message::Storage{1'765'000'001, 0, "STOR"},
                   .counter = 4,
                   .extended = Message::Extended{verboseLog(5), 1, "A", "B"},
                   .payload = boolArg(0)}
               .bytes();
}

TEST(DLTDecoderTest, SplitReadsAtEveryByteGiveTheSameRows) {
    const std::string stream = mixedStream();
    const auto whole = decode(stream);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[0].message, "first 1");
    EXPECT_EQ(whole[1].message, "de ad");
    EXPECT_EQ(whole[2].message, "third");
    EXPECT_EQ(whole[3].message, "false");

    // Both ends are included, so one read is empty at a cut of 0 and the other at a cut of the
    // full size.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        DLTDecoder decoder([] { return clockTime; });
        auto rows = decoder.consume(std::string_view(stream).substr(0, cut));
        auto rest = decoder.consume(std::string_view(stream).substr(cut));
        rows.insert(rows.end(), rest.begin(), rest.end());
        EXPECT_EQ(rows, whole);
        // Nothing may stay behind once the last message is complete, or it would be shown only
        // when the next one arrives.
        EXPECT_EQ(decoder.pendingBytes(), 0u);
    }
    // The hardest split: every field of every header arrives in pieces, and the decoder has to
    // wait without dropping or rereading a byte.
    DLTDecoder byteByByte([] { return clockTime; });
    std::vector<LogRow> rows;
    for (char byte : stream) {
        auto more = byteByByte.consume(std::string_view(&byte, 1));
        rows.insert(rows.end(), more.begin(), more.end());
    }
    EXPECT_EQ(rows, whole);
    EXPECT_TRUE(byteByByte.consume("").empty());
}

TEST(DLTDecoderTest, ResynchronisesAfterJunkBetweenMessages) {
    // Each piece resembles a start in some way or not at all: zero bytes, plain text, headers
    // whose length is below 4, the first three letters of the storage pattern, and a header of
    // another version.
    const std::string junks[] = {
        std::string(1, '\0'),    std::string(7, '\0'),  "\xFF\xFE\xFD\xFC\xFB", "JUNK",
        "\x20\x00\x00\x02"s,                             // a header whose length cannot hold it
        "\x21\x05\x00\x03\x00"s, std::string("DLT", 3),  // a storage pattern cut short
        "\x40\x00\x00\x10"s,                             // protocol version 2
    };
    Message file{.storage = Message::Storage{1'765'000'000, 0, "STOR"},
                 .extended = Message::Extended{},
                 .payload = stringArg("in a file")};
    Message bare{.ecu = "ECU1", .extended = Message::Extended{}, .payload = stringArg("on a socket")};
    for (const auto& junk : junks) {
        SCOPED_TRACE(testing::PrintToString(junk));
        // The same junk stands before, between and after the messages, so the decoder has to find
        // its place again ahead of both kinds of message, and the trailing junk must not give a
        // row.
        const std::string stream = junk + file.bytes() + junk + bare.bytes() + junk + file.bytes() + junk +
                                   bare.bytes() + junk;
        DLTDecoder decoder([] { return clockTime; });
        std::vector<LogRow> rows;
        // Three bytes at a time is less than a storage pattern or a standard header, so neither
        // ever arrives whole.
        for (size_t pos = 0; pos < stream.size(); pos += 3) {
            auto more = decoder.consume(std::string_view(stream).substr(pos, 3));
            rows.insert(rows.end(), more.begin(), more.end());
        }
        // Exactly four, without ending the input: the junk after each message must not hold that
        // message up.
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0].message, "in a file");
        EXPECT_EQ(rows[1].message, "on a socket");
        EXPECT_EQ(rows[2].message, "in a file");
        EXPECT_EQ(rows[3].message, "on a socket");
    }
}

/// Where each message of a file of stored messages begins.
std::vector<size_t> messageOffsets(std::string_view file) {
    std::vector<size_t> offsets;
    // 20 bytes are a storage header and a standard header. The length lies at 18 and 19,
    // big-endian, and leaves out the storage header, so a length of 100 puts the next message 116
    // bytes on. Lengths are taken as they stand, so this works only on undamaged files.
    for (size_t at = 0; at + 20 <= file.size();) {
        offsets.push_back(at);
        at += 16 + (static_cast<uint8_t>(file[at + 18]) << 8 | static_cast<uint8_t>(file[at + 19]));
    }
    return offsets;
}

/// Counter, app and message of each row: enough to tell rows apart in a failure message.
std::vector<std::string> summary(const std::vector<LogRow>& rows) {
    // An absent counter or application shows as "-", so "9 - next" is counter 9, no application,
    // message "next".
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.s4.value_or("-") + " " + row.s1.value_or("-") + " " + row.message);
    return out;
}

struct Decoded {
    std::vector<LogRow> rows;
    // Bytes that belong to no message. Those of a later protocol version are counted separately
    // and not here.
    uint64_t skipped = 0;
    uint64_t cut = 0;  // of `skipped`, a message the input ended in
    uint64_t laterVersion = 0;
    uint64_t undated = 0;
};

/// Decodes `bytes` in slices of `slice` and then ends the input.
Decoded decodeToEnd(std::string_view bytes, size_t slice, DecoderInput input = DecoderInput::live) {
    DLTDecoder decoder([] { return clockTime; }, input);
    Decoded out;
    // The slice must not be 0, or the loop would never move on. One as long as the input makes a
    // single read.
    for (size_t pos = 0; pos < bytes.size(); pos += slice) {
        auto more = decoder.consume(bytes.substr(pos, slice));
        out.rows.insert(out.rows.end(), more.begin(), more.end());
    }
    // The end of input can still release rows and turn pending bytes into skipped or cut ones, so
    // the losses are read only after it.
    auto last = decoder.finish();
    out.rows.insert(out.rows.end(), last.begin(), last.end());
    out.skipped = decoder.losses().skippedBytes;
    out.cut = decoder.losses().cutBytes;
    out.laterVersion = decoder.losses().laterVersionBytes;
    out.undated = decoder.losses().undatedRows;
    // Dropped lines belong to text formats; for this decoder the count has to stay 0 whatever the
    // input.
    EXPECT_EQ(decoder.losses().droppedLines, 0u);
    return out;
}

TEST(DLTDecoderTest, DamagedFileLosesOnlyTheDamagedMessages) {
    const std::string capture = TestSupport::readFile(TestSupport::fixturePath("dlt/daemon-capture.dlt"));
    const auto offsets = messageOffsets(capture);
    ASSERT_EQ(offsets.size(), 26u);
    const auto original = decode(capture);
    // 16 bytes of storage header and 2 of the standard header stand before the length.
    const auto lengthAt = [&](size_t message) { return offsets[message] + 18; };
    const auto withLength = [&](size_t message, uint16_t length) {
        std::string damaged = capture;
        damaged.replace(lengthAt(message), 2, be16(length));
        return damaged;
    };
    const size_t end10 = offsets[11];
    // Deleting a byte of message 10 makes its length reach one byte into the next storage header,
    // and a length of 200 or 65535 reaches much further. Following such a length would lose
    // message 11 too, so the decoder has to notice a message beginning inside the one it is
    // reading. With the shorter length of 30 message 10 still counts, though with less payload.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<size_t> lost;  // messages of the capture that do not come back
    } cases[] = {
        {"one payload byte of message 10 deleted", std::string(capture).erase(end10 - 2, 1), {10}},
        {"length of message 10 set to 200", withLength(10, 200), {10}},
        {"length of message 10 set to 65535", withLength(10, 65535), {10}},
        {"length of message 10 too short for its payload", withLength(10, 30), {}},
        {"length of message 10 below its headers", withLength(10, 6), {10}},
        // Without its storage header, message 11 still reads as a bare message (with the
        // clock's time).
        {"storage pattern of message 11 damaged", std::string(capture).replace(offsets[11], 4, "DLT\x02"), {}},
        {"junk between messages 5 and 6", std::string(capture).insert(offsets[6], std::string(300, '\x35')), {}},
        {"the last message cut short", capture.substr(0, capture.size() - 3), {25}},
        {"length of the last message runs past the end", withLength(25, 60000), {25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t slice : {c.bytes.size(), size_t{7}, size_t{4096}}) {
            const auto decoded = decodeToEnd(c.bytes, slice);
            std::vector<LogRow> expected;
            for (size_t i = 0; i < original.size(); ++i)
                if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end()) expected.push_back(original[i]);
            // A message whose length is too short still counts, with the payload it announced.
            if (std::string_view(c.name).find("too short") != std::string_view::npos) {
                ASSERT_EQ(decoded.rows.size(), expected.size());
                // What the shortened payload reads as is not the matter here, so that row is taken
                // as it came. All the others still have to match the undamaged capture.
                expected[10] = decoded.rows[10];
            }
            if (std::string_view(c.name).find("pattern") != std::string_view::npos) {
                ASSERT_EQ(decoded.rows.size(), expected.size());
                EXPECT_EQ(decoded.rows[11].timestamp, clockTime);
                // Without its storage header the message has no time of its own. Only the time may
                // differ; the rest of the row is compared as before.
                expected[11].timestamp = clockTime;
            }
            EXPECT_EQ(summary(decoded.rows), summary(expected)) << "slices of " << slice;
            EXPECT_TRUE(decoded.rows == expected) << "slices of " << slice;
            // Every case leaves bytes that belong to no message, even those that lose no row, and
            // these have to be counted.
            EXPECT_GT(decoded.skipped, 0u) << "slices of " << slice;
        }
    }
    // The counterpart: an undamaged file in reads of 5 bytes skips nothing, so waiting for the
    // rest of a message is never counted as loss.
    const auto clean = decodeToEnd(capture, 5);
    EXPECT_TRUE(clean.rows == original);
    EXPECT_EQ(clean.skipped, 0u);
}

/// The messages of a file of stored messages as a daemon sends them over TCP: without their
/// storage headers.
std::string withoutStorageHeaders(std::string_view file) {
    std::string out;
    const auto offsets = messageOffsets(file);
    for (size_t i = 0; i < offsets.size(); ++i) {
        const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : file.size();
        // The 16 bytes are left out at the start and taken off the length as well; otherwise each
        // piece would run into the next message's storage header.
        out += file.substr(offsets[i] + 16, end - offsets[i] - 16);
    }
    return out;
}

/// `bytes` with `perMille` of its bits flipped, chosen by `seed`.
std::string flippedBits(std::string bytes, uint32_t seed, double perMille) {
    // The standard fixes the numbers this generator gives for a seed, so the same damage is made
    // on every platform.
    std::mt19937 random(seed);
    const size_t bits = bytes.size() * 8;
    // Counted in thousandths of all bits: 5 for 1000 bytes means 8000 * 5 / 1000 = 40 flips. A bit
    // drawn twice flips back, so fewer may end up changed.
    const auto flips = static_cast<size_t>(static_cast<double>(bits) * perMille / 1000.0);
    for (size_t i = 0; i < flips; ++i) {
        const size_t bit = random() % bits;
        bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
    }
    return bytes;
}

using TestSupport::randomBytes;

TEST(DLTDecoderTest, DamagedInputDecodesAlikeHoweverReadsCutIt) {
    const std::string file = TestSupport::readFile(TestSupport::fixturePath("dlt/daemon-capture.dlt"));
    const auto offsets = messageOffsets(file);
    ASSERT_EQ(offsets.size(), 26u);
    const std::string bare = withoutStorageHeaders(file);
    const auto lengthSetTo = [](std::string bytes, size_t lengthAt, uint16_t length) {
        return bytes.replace(lengthAt, 2, be16(length));
    };
    // Where bare message 10 begins: its length is at +2.
    size_t bare10 = 0;
    // Adds up the first ten messages, each without its 16 bytes of storage header.
    for (size_t i = 0; i < 10; ++i) bare10 += offsets[i + 1] - offsets[i] - 16;
    // Here the rows themselves are not judged, only that every way of reading gives the same ones.
    // The lengths that are slightly too long are worked out from the offsets: the distance between
    // two messages less 16 is the true length, so less 15 is one too many.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"file: a payload byte of message 10 deleted", std::string(file).erase(offsets[11] - 2, 1)},
        {"file: length of message 10 set to 200", lengthSetTo(file, offsets[10] + 18, 200)},
        {"file: length of message 10 one too long",
         lengthSetTo(file, offsets[10] + 18, static_cast<uint16_t>(offsets[11] - offsets[10] - 15))},
        {"file: 0.5% of bits flipped", flippedBits(file, 1, 5)},
        {"file: 0.5% of bits flipped, another draw", flippedBits(file, 2, 5)},
        {"file: random bytes between messages 5 and 6", std::string(file).insert(offsets[6], randomBytes(700, 3))},
        {"file: cut inside the last message", file.substr(0, file.size() - 3)},
        {"stream: a payload byte of message 10 deleted", std::string(bare).erase(bare10 + 20, 1)},
        {"stream: length of message 10 set to 200", lengthSetTo(bare, bare10 + 2, 200)},
        {"stream: length of message 10 five too long",
         lengthSetTo(bare, bare10 + 2, static_cast<uint16_t>(offsets[11] - offsets[10] - 16 + 5))},
        {"stream: 0.5% of bits flipped", flippedBits(bare, 4, 5)},
        {"stream: 2% of bits flipped", flippedBits(bare, 5, 20)},
        {"stream: random bytes between messages", bare.substr(0, bare10) + randomBytes(2000, 6) + bare.substr(bare10)},
        {"stream and file mixed, with junk", bare + randomBytes(300, 7) + file + "DLT" + bare},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = decodeToEnd(c.bytes, c.bytes.size());
        // Makes sure that the damage did something. A case without skipped bytes would not
        // exercise the recovery at all.
        EXPECT_GT(whole.skipped, 0u);
        const auto byteByByte = decodeToEnd(c.bytes, 1);
        EXPECT_EQ(summary(byteByByte.rows), summary(whole.rows));
        EXPECT_TRUE(byteByByte.rows == whole.rows);
        EXPECT_EQ(byteByByte.skipped, whole.skipped);
        // Slices of 1 to 97 bytes put the cuts at uneven places, where fixed sizes might always
        // miss a critical one. The seed is named on failure, so the same run can be repeated.
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            DLTDecoder decoder([] { return clockTime; });
            std::mt19937 random(seed);
            std::vector<LogRow> rows;
            for (size_t pos = 0; pos < c.bytes.size();) {
                const size_t slice = 1 + random() % 97;
                auto more = decoder.consume(std::string_view(c.bytes).substr(pos, slice));
                rows.insert(rows.end(), more.begin(), more.end());
                pos += slice;
            }
            auto last = decoder.finish();
            rows.insert(rows.end(), last.begin(), last.end());
            EXPECT_TRUE(rows == whole.rows) << "random slices, seed " << seed;
            // Comparing the skipped bytes as well catches a decoder that finds the same rows but
            // counts a stretch twice, or not at all, when a read ends inside it.
            EXPECT_EQ(decoder.losses().skippedBytes, whole.skipped) << "random slices, seed " << seed;
        }
    }
}

/// A stream of `count` bare messages as a daemon sends them over TCP.
std::string bareMessages(size_t count, uint8_t firstCounter) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        // The counter has 8 bits and wraps: from 0, the message with index 299 carries 299 - 256 =
        // 43.
        out += Message{.counter = static_cast<uint8_t>(firstCounter + i),
                       .ecu = "ECU1",
                       .session = 77,
                       .tmsp = static_cast<uint32_t>(i),
                       .extended = Message::Extended{verboseLog(4), 1, "VAL", "CTX"},
                       .payload = stringArg("valid message " + std::to_string(i))}
                   .bytes();
    }
    return out;
}

TEST(DLTDecoderTest, StreamRecoversEveryValidMessageAfterRandomJunk) {
    // A hostile peer: valid messages, 5 KB of random bytes, valid messages again; for many
    // different junks and in slices of the sizes sockets deliver.
    const std::string before = bareMessages(300, 0), after = bareMessages(300, 44);
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::string junk(5000, '\0');
        for (auto& byte : junk) byte = static_cast<char>(random() & 0xFF);
        const std::string stream = before + junk + after;
        // Odd seeds read in pieces of 1448 bytes; even ones take the whole stream, which is
        // shorter than 65536 bytes, in one read.
        const auto decoded = decodeToEnd(stream, seed % 2 ? 1448 : 65536);
        std::vector<std::string> valid;
        for (const auto& row : decoded.rows)
            if (row.s1 == "VAL" && row.message.starts_with("valid message ")) valid.push_back(row.message);
        // All 600 have to come back, including the message directly after the junk, which a false
        // start near the junk's end could swallow.
        EXPECT_EQ(valid.size(), 600u);
        for (size_t i = 0; i < valid.size() && i < 300; ++i)
            if (valid[i] != "valid message " + std::to_string(i)) {
                // Names only the first gap in the run before the junk; after one gap every later
                // index would be off and report again.
                ADD_FAILURE() << "first missing: " << i;
                break;
            }
        // Junk is skipped and counted; a few stretches of it may look like messages, never many.
        EXPECT_GT(decoded.skipped, 500u);
        EXPECT_LE(decoded.rows.size(), 610u);
    }
}

TEST(DLTDecoderTest, AfterSkippedBytesAStartCountsOnlyWithEvidence) {
    // A bare message carries no time, and its header alone is a few bits that noise matches
    // often: after skipped bytes it counts when its extended header reads as one and its
    // verbose arguments fill it, or when a message that noise hardly makes follows it.
    const std::string junk = "\xFF\xFF\xFF"s;
    // Only a standard header and two bytes: no storage pattern and no extended header that could
    // speak for it.
    const std::string weak = Message{.counter = 1, .payload = "\x01\x02"}.bytes();
    const std::string control =
        Message{.counter = 2, .extended = Message::Extended{0x06 | (2 << 4), 0, "APP", "CTX"}, .payload = le32(0xF02)}
            .bytes();
    const std::string stored = Message{.storage = Message::Storage{1'765'000'000, 0, "STOR"},
                                       .counter = 3,
                                       .extended = Message::Extended{},
                                       .payload = stringArg("stored")}
                                   .bytes();
    const std::string verbose = bareMessages(1, 0);
    // A weak start is held back until what follows decides. Another weak one does not help, but a
    // stored or a filled verbose message does, and then both rows come at once. A filled verbose
    // message needs no follower and counts while the input is still open.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> counters;  // of the rows, in order
        size_t rowsBeforeTheEnd;
    } cases[] = {
        {"without extended header, alone at the end", junk + weak, {}, 0},
        {"without extended header, then another", junk + weak + weak, {}, 0},
        {"without extended header, then a stored message", junk + weak + stored, {"1", "3"}, 2},
        {"non-verbose with extended header, alone at the end", junk + control, {}, 0},
        {"non-verbose with extended header, then a verbose one", junk + control + verbose, {"2", "0"}, 2},
        {"verbose, its arguments filling it", junk + verbose, {"0"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DLTDecoder decoder([] { return clockTime; });
        auto rows = decoder.consume(c.bytes);
        // Counted before the input ends, to show which starts are accepted at once and that the
        // end adds no row to them.
        EXPECT_EQ(rows.size(), c.rowsBeforeTheEnd);
        auto last = decoder.finish();
        rows.insert(rows.end(), last.begin(), last.end());
        std::vector<std::string> counters;
        for (const auto& row : rows) counters.push_back(row.s4.value_or("-"));
        EXPECT_EQ(counters, c.counters);
        EXPECT_EQ(decoder.pendingBytes(), 0u);
        // What was never accepted as a message is noise and not a message that was cut, so it
        // counts only as skipped.
        EXPECT_EQ(decoder.losses().cutBytes, 0u);
    }
}

TEST(DLTDecoderTest, AStartThatMessagesAlreadyHereContradictHoldsNothingUp) {
    // After skipped bytes, a header whose length runs 60 KB past what has come: the messages
    // that follow it arrive and are read as they come, however the reads cut them, not once
    // 60 KB more have come.
    const std::string junk = "\xFF\xFF"s + "\x20\x00\xF0\x00"s;
    // The false header states 0xF000, which is 61440 bytes, far more than the five messages hold.
    // A decoder that waited for them would give no row here, as the input is never ended.
    const std::string stream = junk + bareMessages(5, 0);
    for (size_t slice : {size_t{1}, size_t{7}, size_t{1448}}) {
        SCOPED_TRACE(slice);
        DLTDecoder decoder([] { return clockTime; });
        std::vector<LogRow> rows;
        for (size_t pos = 0; pos < stream.size(); pos += slice) {
            auto more = decoder.consume(std::string_view(stream).substr(pos, slice));
            rows.insert(rows.end(), more.begin(), more.end());
        }
        std::vector<std::string> messages;
        for (const auto& row : rows) messages.push_back(row.message);
        EXPECT_EQ(messages, (std::vector<std::string>{"valid message 0", "valid message 1", "valid message 2",
                                                      "valid message 3", "valid message 4"}));
        // Exactly the 6 bytes of junk: the false header is given up whole, and no byte of the
        // first message goes with it.
        EXPECT_EQ(decoder.losses().skippedBytes, junk.size());
    }
}

TEST(DLTDecoderTest, AnInputCutInsideItsLastMessageMakesNoRowOfIt) {
    // A file copied while it was written, a stream that broke off: a cut anywhere inside a
    // message leaves the messages before it, and makes nothing of the cut one's bytes, which
    // a payload's text would otherwise turn into a row dated by the clock.
    const std::string file = TestSupport::readFile(TestSupport::fixturePath("dlt/example-user-capture.dlt"));
    const auto offsets = messageOffsets(file);
    ASSERT_EQ(offsets.size(), 28u);
    std::vector<size_t> bareOffsets;  // where each message begins without its storage header
    // Each earlier message lost its 16 bytes of storage header, so message 2 begins 32 bytes
    // sooner than in the file.
    for (size_t i = 0; i < offsets.size(); ++i) bareOffsets.push_back(offsets[i] - 16 * i);
    const struct {
        const char* name;
        std::string bytes;
        std::vector<size_t> starts;
    } inputs[] = {
        {"file", file, offsets},
        {"stream", withoutStorageHeaders(file), bareOffsets},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        const auto whole = decodeAndFinish(input.bytes);
        ASSERT_EQ(whole.size(), offsets.size());
        // Starts at message 1, so that there is always a whole message before the cut one.
        for (size_t message = 1; message < input.starts.size(); ++message) {
            const size_t from = input.starts[message];
            const size_t to = message + 1 < input.starts.size() ? input.starts[message + 1] : input.bytes.size();
            const std::vector<LogRow> before(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(message));
            // Every cut from one byte of the message up to one byte short of all of it. At the
            // full size it would be whole and give a row.
            for (size_t cut = from + 1; cut < to; ++cut) {
                SCOPED_TRACE(testing::Message() << "message " << message << " cut after " << cut - from << " bytes");
                for (size_t slice : {size_t{65536}, size_t{7}}) {
                    const auto decoded = decodeToEnd(std::string_view(input.bytes).substr(0, cut), slice);
                    ASSERT_EQ(summary(decoded.rows), summary(before)) << "slices of " << slice;
                    // All the bytes of the cut message are skipped and all of them are also
                    // counted as cut, so the two numbers are equal. That tells an input that broke
                    // off from one that is damaged in the middle.
                    EXPECT_EQ(decoded.skipped, cut - from);
                    EXPECT_EQ(decoded.cut, cut - from);
                }
            }
        }
    }
    // A real capture cut with head -c where a payload's text once made such a row.
    const std::string cutFile = TestSupport::readFile(TestSupport::fixturePath("dlt/example-user-capture-cut.dlt"));
    // Only if the cut capture is a true beginning of the whole one does it hold the same messages
    // at the same offsets.
    ASSERT_TRUE(file.starts_with(cutFile));
    const auto cutOffsets = messageOffsets(cutFile);
    const auto decoded = decodeToEnd(cutFile, 65536);
    // The last offset belongs to the message that was cut, so there is one row fewer than there
    // are offsets.
    EXPECT_EQ(decoded.rows.size(), cutOffsets.size() - 1);
    EXPECT_EQ(decoded.cut, cutFile.size() - cutOffsets.back());
    // Every message of this file has a storage time. A row with the clock's time could only have
    // been made out of payload bytes.
    for (const auto& row : decoded.rows) EXPECT_NE(row.timestamp, clockTime) << row.message;
}

TEST(DLTDecoderTest, RandomBytesMakeNoRow) {
    // 20 KB of noise named .dlt: nothing in it is a message, however a header's few bits fall.
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE(seed);
        const std::string noise = TestSupport::randomBytes(20'000, seed);
        const auto decoded = decodeToEnd(noise, 65536);
        EXPECT_EQ(summary(decoded.rows), std::vector<std::string>{});
        // Every byte is counted, including those still pending when the input ended.
        EXPECT_EQ(decoded.skipped, noise.size());
    }
}

TEST(DLTDecoderTest, AStorageHeaderBeforeAnUnsoundStandardHeaderIsNoMessage) {
    // Behind a storage header, a standard header of another protocol version or whose length
    // cannot hold the headers it announces is no message; the next one is read.
    const Message::Storage storage{1'765'000'000, 0, "STOR"};
    const std::string good =
        Message{.storage = storage, .counter = 7, .extended = Message::Extended{}, .payload = stringArg("good")}
            .bytes();
    // The versions fail although their lengths are right, and the other two fail on the length
    // alone: an extended header needs 14 bytes and a timestamp 8, where the fields say 8 and 6.
    const struct {
        const char* name;
        Message message;
    } cases[] = {
        {"version 0", {.storage = storage, .payload = "\x01\x02\x03"}},
        {"version 2", {.storage = storage, .extended = Message::Extended{}, .payload = stringArg("v2")}},
        {"version 7", {.storage = storage, .payload = std::string(30, 'x')}},
        {"extended header past the length", {.storage = storage, .extended = Message::Extended{}, .length = 8}},
        {"timestamp past the length", {.storage = storage, .tmsp = 1, .length = 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message unsound = c.message;
        // The version is the digit at index 8 of the case's name, so renaming such a case also
        // changes what it tests.
        if (std::string_view(c.name).starts_with("version")) unsound.version = static_cast<uint8_t>(c.name[8] - '0');
        std::string bytes = unsound.bytes();
        // Cuts the message where its length says it ends, so that the next storage header follows
        // directly.
        if (unsound.length) bytes.resize(16 + *unsound.length);
        const auto decoded = decodeToEnd(bytes + good, 65536);
        EXPECT_EQ(summary(decoded.rows), std::vector<std::string>{"7 - good"});
        // The storage header is skipped along with what follows it. It must not be kept to date
        // the next message.
        EXPECT_EQ(decoded.skipped, bytes.size());
    }
}

TEST(DLTDecoderTest, CarryHoldsAtMostOneMessage) {
    // The longest message there is, behind a storage header, arriving in small slices.
    std::string payload = typeInfo(0x400) + bytesOf(65'535 - 4 - 10 - 6, 2, false);
    // The length field can say at most 65535. Less 4 and 10 bytes of headers that leaves 65521 for
    // the payload, of which 6 are the argument's type info and length.
    payload += std::string(65'535 - 4 - 10 - payload.size(), 'r');
    const std::string stream =
        Message{.storage = Message::Storage{}, .extended = Message::Extended{}, .payload = payload}.bytes();
    ASSERT_EQ(stream.size(), 16u + 65'535u);
    DLTDecoder decoder([] { return clockTime; });
    size_t rows = 0;
    for (size_t pos = 0; pos < stream.size(); pos += 1000) {
        rows += decoder.consume(std::string_view(stream).substr(pos, 1000)).size();
        // The bound is one storage header and one longest message. The decoder has to wait for a
        // whole message, but must not gather more than that, whatever the input.
        EXPECT_LE(decoder.pendingBytes(), 16u + 65'535u);
    }
    // Comes from consume() alone: the message is complete with its last byte and does not wait for
    // the end of input.
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(decoder.pendingBytes(), 0u);
}

TEST(DLTDecoderTest, AHeaderWithoutItsVersionCountsWhenItsMessageVouchesForItself) {
    // Some writers leave the header type's version bits 0, as dlt-convert reads them: such a
    // message counts when its extended header is there and its verbose arguments fill it.
    const Message::Storage storage{1'765'000'000, 0, "STOR"};
    const std::string next =
        Message{.storage = storage, .counter = 9, .extended = Message::Extended{}, .payload = stringArg("next")}
            .bytes();
    const std::string v1 = bareMessages(1, 0);
    // Takes the message by value, so the same one can also be written with its version bits.
    const auto unmarked = [](Message m) {
        m.version = 0;
        return m.bytes();
    };
    const Message verbose{.counter = 5,
                          .ecu = "ECU1",
                          .tmsp = 10,
                          .extended = Message::Extended{verboseLog(2), 2, "APP", "CTX"},
                          .bigEndian = true,
                          .payload = stringArg("big", true) + uint32Arg(7, true)};
    Message stored = verbose;
    stored.storage = storage;
    // The arguments end one byte before the payload does. That is enough to refuse the message,
    // since only an exact fill speaks for a header without a version.
    Message extraByte = stored;
    extraByte.payload += '\0';
    Message nonVerbose = stored;
    nonVerbose.extended->info = 0x00;
    nonVerbose.payload = le32(0x1234) + "abcd";
    // Verbose, but with nothing in it that could fill a payload, so it has no evidence to offer
    // either.
    Message noArguments = stored;
    noArguments.extended->arguments = 0;
    noArguments.payload.clear();
    // The refused ones are skipped without harm to the message after them. The accepted ones need
    // no follower: one of them is the last of its input.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> rows;  // counter and message of each
    } cases[] = {
        {"stored, verbose, filled", unmarked(stored) + next, {"5 big 7", "9 next"}},
        {"stored, the last of the input", unmarked(stored), {"5 big 7"}},
        {"stored, a byte past its arguments", unmarked(extraByte) + next, {"9 next"}},
        {"stored, non-verbose", unmarked(nonVerbose) + next, {"9 next"}},
        {"stored, no payload", unmarked(noArguments) + next, {"9 next"}},
        {"bare, after a message", v1 + unmarked(verbose) + v1, {"0 valid message 0", "5 big 7", "0 valid message 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t slice : {c.bytes.size(), size_t{5}}) {
            const auto decoded = decodeToEnd(c.bytes, slice, DecoderInput::file);
            std::vector<std::string> rows;
            for (const auto& row : decoded.rows) rows.push_back(row.s4.value_or("-") + " " + row.message);
            EXPECT_EQ(rows, c.rows) << "slices of " << slice;
        }
    }
    // A file of three ECUs' file transfers, big-endian, every header's version bits 0.
    const std::string file = TestSupport::readFile(TestSupport::fixturePath("dlt/version-0.dlt"));
    const auto decoded = decodeToEnd(file, 4096, DecoderInput::file);
    // The expected rows are read from text that dlt-convert printed, so these rows are judged by
    // another reader of the format.
    TestSupport::expectRowsMatchDLTConvert(decoded.rows, TestSupport::parseDLTConvert(TestSupport::readFile(
                                                             TestSupport::fixturePath("dlt/version-0.txt"))));
    EXPECT_EQ(decoded.skipped, 0u);
}

TEST(DLTDecoderTest, NothingInsideAMessageOfAFileBecomesARowOfItsOwn) {
    // Two messages without their version bits whose payloads carry captured DLT traffic, storage
    // headers and bare messages alike: two rows, nothing cut from inside them.
    const std::string carrying = TestSupport::readFile(TestSupport::fixturePath("dlt/version-0-carrying-dlt.dlt"));
    for (size_t slice : {carrying.size(), size_t{7}, size_t{1000}}) {
        const auto decoded = decodeToEnd(carrying, slice, DecoderInput::file);
        ASSERT_EQ(summary(decoded.rows).size(), 2u) << "slices of " << slice;
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(decoded.rows[i].s1, "TAP");
            EXPECT_EQ(decoded.rows[i].timestamp, 1'560'000'000.0 + static_cast<double>(i));
            // 44 4c 54 01 is the storage pattern in hex. It lies inside the payload and is shown
            // as part of the text, and so must not begin a message of its own.
            EXPECT_TRUE(decoded.rows[i].message.starts_with("captured 44 4c 54 01") || i == 1);
        }
        EXPECT_EQ(decoded.skipped, 0u);
    }
    // A stored message that cannot be read (its length is below its headers) holding a bare
    // message: a live stream resynchronises on that message, a file on its next storage header.
    const std::string inner = bareMessages(1, 3);
    // The header announces an extended header but states a length of 2, so the stored message
    // cannot be read, while the bare message behind it is sound.
    const std::string unreadable = std::string("DLT\x01", 4) + le32(1'765'000'000) + le32(0) + id4("STOR") +
                                   "\x21\x00\x00\x02"s + inner;
    const std::string next = Message{.storage = Message::Storage{1'765'000'001, 0, "STOR"},
                                     .counter = 9,
                                     .extended = Message::Extended{},
                                     .payload = stringArg("next")}
                                 .bytes();
    // On a live stream messages come without storage headers, so the inner one has to be accepted.
    const auto live = decodeToEnd(unreadable + next, 4096, DecoderInput::live);
    EXPECT_EQ(summary(live.rows), (std::vector<std::string>{"3 VAL valid message 0", "9 - next"}));
    const auto file = decodeToEnd(unreadable + next, 4096, DecoderInput::file);
    EXPECT_EQ(summary(file.rows), std::vector<std::string>{"9 - next"});
    // The sound message inside counts as skipped too, since a file goes straight on to the next
    // storage header.
    EXPECT_EQ(file.skipped, unreadable.size());
}

TEST(DLTDecoderTest, AFileOfStoredMessagesFindsEachAfterRandomBytesHoweverReadsCutIt) {
    // The capture's messages with 80 random bytes between each two.
    const std::string noisy = TestSupport::readFile(TestSupport::fixturePath("dlt/random-between.dlt"));
    const auto original = decode(TestSupport::readFile(TestSupport::fixturePath("dlt/daemon-capture.dlt")));
    ASSERT_EQ(original.size(), 26u);
    for (size_t slice : {noisy.size(), size_t{1}, size_t{3}, size_t{1448}}) {
        const auto decoded = decodeToEnd(noisy, slice, DecoderInput::file);
        EXPECT_EQ(summary(decoded.rows), summary(original)) << "slices of " << slice;
        EXPECT_TRUE(decoded.rows == original) << "slices of " << slice;
        // 26 messages have 25 gaps of 80 bytes, 2000 in all. An exact match means that no byte of
        // a message was lost and none of the noise was taken for one.
        EXPECT_EQ(decoded.skipped, 25u * 80u) << "slices of " << slice;
    }
}

TEST(DLTDecoderTest, AFileDatesAMessageWithoutStorageHeaderByTheStoredOneBefore) {
    // A live stream dates such a message as it arrives; a file by the message stored before
    // it, and only what no stored message precedes by its clock (the file's modification time),
    // which it counts.
    const auto stored = [](uint32_t seconds, uint8_t counter) {
        return Message{.storage = Message::Storage{seconds, 500'000, "STOR"},
                       .counter = counter,
                       .extended = Message::Extended{},
                       .payload = stringArg("stored")}
            .bytes();
    };
    const auto bare = [](uint8_t counter) {
        return Message{.counter = counter, .ecu = "ECU1", .extended = Message::Extended{}, .payload = stringArg("bare")}
            .bytes();
    };
    const std::string raw = TestSupport::readFile(TestSupport::fixturePath("dlt/raw-stream.dlt"));
    // A stored message passes its time on to the bare ones after it until the next stored one:
    // 100.5 holds for the first three rows and 200.5 for the last two. Before any stored message
    // only the clock is left, and each such row counts as undated; in the raw stream that is all
    // 28.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<double> fileTimes;
        uint64_t undated;
    } cases[] = {
        {"stored, then bare",
         stored(100, 1) + bare(2) + bare(3) + stored(200, 4) + bare(5),
         {100.5, 100.5, 100.5, 200.5, 200.5},
         0},
        {"bare first", bare(1) + stored(100, 2) + bare(3), {clockTime, 100.5, 100.5}, 1},
        {"a raw stream saved as it came", raw, std::vector<double>(28, clockTime), 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = decodeToEnd(c.bytes, 7, DecoderInput::file);
        std::vector<double> times;
        for (const auto& row : file.rows) times.push_back(row.timestamp);
        EXPECT_EQ(times, c.fileTimes);
        EXPECT_EQ(file.undated, c.undated);
        EXPECT_EQ(file.skipped, 0u);
        const auto live = decodeToEnd(c.bytes, 7, DecoderInput::live);
        ASSERT_EQ(live.rows.size(), file.rows.size());
        for (size_t i = 0; i < live.rows.size(); ++i) {
            // Stored messages keep their own time on a live stream as well, so only the bare ones
            // are compared with the clock.
            if (live.rows[i].message == "stored") continue;
            EXPECT_EQ(live.rows[i].timestamp, clockTime);
        }
        // For a live stream the clock is the time of arrival and a proper date, so nothing is
        // counted as undated.
        EXPECT_EQ(live.undated, 0u);
    }
}

TEST(DLTDecoderTest, AFileOfTheFormatsVersion2IsCountedApartNotAsDamage) {
    const std::string v2 = TestSupport::readFile(TestSupport::fixturePath("dlt/version-2.dlt"));
    const std::string v1 = Message{.storage = Message::Storage{1'765'000'000, 0, "STOR"},
                                   .counter = 9,
                                   .extended = Message::Extended{},
                                   .payload = stringArg("version 1")}
                               .bytes();
    // The later version's bytes are counted in full whether they come first or last, and the
    // version 1 message beside them is still read. None of them may also appear as skipped, or the
    // same bytes would be reported twice.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> rows;
        uint64_t laterVersion;
    } cases[] = {
        {"version 2 only", v2, {}, v2.size()},
        {"version 2, then version 1", v2 + v1, {"9 - version 1"}, v2.size()},
        {"version 1, then version 2", v1 + v2, {"9 - version 1"}, v2.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two bytes at a time split every storage pattern and header, so the version has to be
        // recognised across reads too.
        for (size_t slice : {c.bytes.size(), size_t{2}}) {
            const auto decoded = decodeToEnd(c.bytes, slice, DecoderInput::file);
            EXPECT_EQ(summary(decoded.rows), c.rows) << "slices of " << slice;
            EXPECT_EQ(decoded.laterVersion, c.laterVersion) << "slices of " << slice;
            EXPECT_EQ(decoded.skipped, 0u) << "slices of " << slice;
        }
    }
}

TEST(DLTDecoderTest, DaemonCaptureMatchesDLTConvert) {
    // Recorded from COVESA's dlt-daemon with dlt-adaptor-stdin and dlt-receive; the text is
    // dlt-convert -a of the same file (see Tests/Peers/DLTDecoderPeerTest.cpp).
    const std::string capture = TestSupport::readFile(TestSupport::fixturePath("dlt/daemon-capture.dlt"));
    // The expected rows come from another program's output for the same bytes, so a misreading
    // shared by the decoder and the helpers above would show up here.
    const auto expected = TestSupport::parseDLTConvert(
        TestSupport::readFile(TestSupport::fixturePath("dlt/daemon-capture.txt")));
    const auto rows = decode(capture);
    TestSupport::expectRowsMatchDLTConvert(rows, expected);

    ASSERT_EQ(rows.size(), 26u);
    // A few rows are also checked by value, which does not depend on how the recorded text is
    // parsed.
    EXPECT_EQ(rows[0].message, "[non-verbose id=0xf02 6 bytes]");
    // Text beyond ASCII stays as it is, and so does the line feed at its end: only NULs are
    // trimmed from a string argument.
    EXPECT_EQ(rows[14].message, "k\xC3\xBCrzlich \xE2\x9C\x93 gestartet\n");
    EXPECT_EQ(rows[14].s5, "19067");
    EXPECT_EQ(rows[23].level, LumivaneLogLevel::Trace);
}

TEST(DLTDecoderTest, ExampleUserCaptureMatchesDLTConvert) {
    // dlt-example-user's messages recorded through dlt-daemon with dlt-receive, and dlt-convert
    // -a of the same file (see Tests/Peers/DLTDecoderPeerTest.cpp). Each message is a number,
    // sent as an integer with variable info, and a string.
    const std::string capture = TestSupport::readFile(TestSupport::fixturePath("dlt/example-user-capture.dlt"));
    const auto rows = decode(capture);
    TestSupport::expectRowsMatchDLTConvert(rows, TestSupport::parseDLTConvert(TestSupport::readFile(
                                                     TestSupport::fixturePath("dlt/example-user-capture.txt"))));
    std::vector<std::string> hello;
    // Picks the rows of one application, 20 of the capture's 28; the others carry different texts.
    for (const auto& row : rows)
        if (row.s1 == "LOG") hello.push_back(row.message);
    ASSERT_EQ(hello.size(), 20u);
    // The number is the first argument and the text the second, joined by a space. Numbers from 0
    // to 19 in order show that the integers' variable info was stepped over correctly each time.
    for (size_t i = 0; i < hello.size(); ++i) EXPECT_EQ(hello[i], std::to_string(i) + " hello from dlt-example-user");
}

}  // namespace

}  // namespace dlt_decoder_test

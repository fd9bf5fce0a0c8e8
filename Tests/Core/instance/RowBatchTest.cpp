/*
 * Pins the byte layout of a batch of log rows and how it reads back, packing Columns with RowBatch
 * and unpacking them into LogRow. A payload is four varints (id, last row, number of rows, size of
 * the rows before compression), a codec byte and the rows. A row is its time as a zigzag varint
 * delta from the row before, a level byte, flags, the message and the flagged texts, each after
 * its length. payloadOf, unpack and failureOf make the round trips; bytes and varint build
 * expected or damaged payloads by hand.
 */
#include <gtest/gtest.h>

#include <limits>

#include "instance/InstanceWire.hpp"
#include "instance/RowBatch.hpp"

namespace row_batch_test {

namespace {

using Columns = RowBatch::Columns;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Seven bits a byte, lowest first, the top bit set while more follow: 300 gives 0xAC 0x02, and 0
// still gives one byte.
std::string varint(uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out.push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
}

// Each pair in `texts` is an index into Columns::texts and its text: 0 to 7 are the slots,
// contextText is the context.
Columns columns(int64_t micros, int level, std::optional<std::string_view> message,
                std::initializer_list<std::pair<int, std::string_view>> texts = {}) {
    Columns c;
    c.micros = micros;
    c.storedLevel = level;
    c.texts[RowBatch::messageText] = message;
    for (const auto& [index, text] : texts) c.texts[static_cast<size_t>(index)] = text;
    return c;
}

/// The payload of the frame a batch of these rows makes (the frame's 5 header bytes cut off).
std::string payloadOf(const std::vector<Columns>& rows, uint64_t id = 7, int64_t lastRow = 99) {
    RowBatch batch;
    for (const auto& row : rows) batch.encodeRow(row);
    const auto frame = batch.finishBatch(id, lastRow);
    // The length field counts what follows its own four bytes: the kind byte and the payload.
    EXPECT_EQ(InstanceWire::frameLength(frame), frame.size() - 4);
    EXPECT_EQ(static_cast<uint8_t>(frame[4]), InstanceWire::batchKind);
    return frame.substr(5);
}

std::vector<LogRow> unpack(std::string_view payload) {
    std::vector<LogRow> rows;
    const auto result = RowBatch::unpackBatch(payload, rows);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
    return rows;
}

std::optional<InstanceError> failureOf(std::string_view payload) {
    // One row is there beforehand, so a count of 1 shows that the failure neither added rows nor
    // cleared the caller's.
    std::vector<LogRow> rows{LogRow{}};
    const auto result = RowBatch::unpackBatch(payload, rows);
    EXPECT_EQ(rows.size(), 1u) << "a failed batch adds no rows";
    if (result) return std::nullopt;
    return result.error();
}

TEST(RowBatchTest, RowsReadBackExactly) {
    const std::string ctx = R"({"file":"main.c","line":"12"})";
    // The times step back, repeat, reach zero and turn negative, so deltas of either sign and of 0
    // are encoded.
    const std::vector<Columns> rows = {
        columns(1'750'000'000'123'456, 2, "first", {{0, "com.example"}, {3, "category"}, {RowBatch::contextText, ctx}}),
        columns(1'750'000'000'000'001, 4, "a clock step back"),
        columns(1'750'000'000'000'001, 5, "same time", {{7, "s7 only"}, {0, ""}}),
        columns(0, 0, "zero time"),
        columns(-5'000'000, 1, "before 1970"),
        columns(1'750'000'001'000'000, 3, "caf\xC3\xA9 \xF0\x9F\x98\x80"),
    };
    const auto payload = payloadOf(rows, 42, 1234);
    const auto header = RowBatch::header(payload);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->id, 42u);
    EXPECT_EQ(header->lastRow, 1234);
    EXPECT_EQ(header->rows, 6);

    const auto back = unpack(payload);
    ASSERT_EQ(back.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(back[i].timestamp, static_cast<double>(rows[i].micros) / 1e6);
        EXPECT_EQ(LogLevel::rawValue(back[i].level), rows[i].storedLevel);
        EXPECT_EQ(back[i].message, *rows[i].texts[RowBatch::messageText]);
        // An empty slot must stay distinct from an absent one: the third row has "" in slot 0 and
        // nothing in slot 1.
        for (int s = 0; s < 8; ++s) EXPECT_EQ(back[i].slot(s), rows[i].texts[static_cast<size_t>(s)]) << s;
    }
    EXPECT_EQ(back[0].ctx, (RowContext{{"file", "main.c"}, {"line", "12"}}));
    EXPECT_FALSE(back[1].ctx.has_value());
}

TEST(RowBatchTest, EveryBatchStartsFromZeroAndDeltasWrap) {
    // The extremes of 64 bits next to each other: their deltas overflow a signed subtraction.
    const int64_t low = std::numeric_limits<int64_t>::min(), high = std::numeric_limits<int64_t>::max();
    RowBatch batch;
    // In wrapping 64-bit arithmetic the step from high to low is 1, so the reader's sum must wrap
    // as well to arrive at low.
    for (int64_t ts : {high, low, high, int64_t{0}, low}) batch.encodeRow(columns(ts, 2, "x"));
    const auto first = batch.finishBatch(1, 5);
    // The same object is used again, so a time left over from the first batch would show in the
    // delta checked below.
    batch.reset();
    batch.encodeRow(columns(1'000'000, 2, "y"));
    const auto second = batch.finishBatch(1, 6);
    const auto rows = unpack(std::string_view(first).substr(5));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].timestamp, static_cast<double>(high) / 1e6);
    EXPECT_EQ(rows[1].timestamp, static_cast<double>(low) / 1e6);
    EXPECT_EQ(rows[3].timestamp, 0.0);
    const auto next = unpack(std::string_view(second).substr(5));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].timestamp, 1.0);
    // After reset the first row is measured from 0 again: its delta is its full time.
    EXPECT_EQ(second.substr(5 + 4, 1), bytes({0}));  // codec 0: too short to compress
    // The rows start at 10: 5 bytes of frame header, four one-byte varints and the codec. Zigzag
    // doubles a positive delta, so 1'000'000 is sent as 2'000'000, in 3 bytes.
    EXPECT_EQ(second.substr(10, 3), varint(2'000'000));

    // A damaged batch whose deltas sum past 64 bits reads without overflow.
    std::string section;
    // 2^64 - 2 is the zigzag form of 2^63 - 1, so the second row already passes the signed range.
    // The bytes 2, 0, 0 are the level, no flags and an empty message.
    for (int i = 0; i < 3; ++i) section += varint(std::numeric_limits<uint64_t>::max() - 1) + bytes({2, 0, 0});
    const auto damaged = varint(1) + varint(3) + varint(3) + varint(section.size()) + bytes({0}) + section;
    EXPECT_EQ(unpack(damaged).size(), 3u);
}

TEST(RowBatchTest, LevelsAndEmptyRows) {
    // A stored level is clamped to one byte when sent (-3 to 0, 300 to 255), and a byte that is no
    // known level, such as 7 or 255, reads as Info.
    const struct {
        int stored;
        uint8_t sent;
        LumivaneLogLevel read;
    } cases[] = {
        {0, 0, LumivaneLogLevel::Trace},  {5, 5, LumivaneLogLevel::Fatal},    {7, 7, LumivaneLogLevel::Info},
        {-3, 0, LumivaneLogLevel::Trace}, {300, 255, LumivaneLogLevel::Info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        RowBatch batch;
        batch.encodeRow(columns(3, c.stored, std::nullopt));
        EXPECT_EQ(batch.rawSize(), 4u) << "delta byte + level, flags 0, message length 0";
        const auto payload = batch.finishBatch(1, 1).substr(5);
        // The row is the end of the payload; its first byte is the zigzag form of the time 3,
        // which is 6.
        EXPECT_EQ(payload.substr(payload.size() - 4), bytes({6, c.sent, 0, 0}));
        const auto rows = unpack(payload);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].level, c.read);
        // The message has a length but no flag, so an absent one reads back as empty text, while
        // context and slots stay absent.
        EXPECT_EQ(rows[0].message, "");
        EXPECT_FALSE(rows[0].ctx || rows[0].s0);
    }
}

TEST(RowBatchTest, CompressesOnlyWhatShrinks) {
    std::vector<Columns> repetitive(500, columns(1'750'000'000'000'000, 2, "the same message again and again",
                                                 {{0, "com.example.subsystem"}, {1, "category"}}));
    const auto packed = payloadOf(repetitive);
    const auto header = RowBatch::header(packed);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->codec, 1);
    // The header's size is that of the rows before compression, so this asks for a payload under a
    // quarter of it.
    EXPECT_LT(packed.size(), static_cast<size_t>(header->size) / 4);
    EXPECT_EQ(unpack(packed).size(), 500u);

    const auto single = payloadOf({columns(1, 2, "hi")});
    EXPECT_EQ(RowBatch::header(single)->codec, 0);
    EXPECT_EQ(unpack(single).size(), 1u);

    const auto empty = payloadOf({});
    // 7 and 99 are payloadOf's default id and last row; a batch of no rows is still a whole
    // payload.
    EXPECT_EQ(RowBatch::header(empty), (RowBatch::Header{7, 99, 0, 0, 0}));
    EXPECT_TRUE(unpack(empty).empty());
}

TEST(RowBatchTest, SizeBoundCoversTheRow) {
    const std::string longText(300, 'x');
    // Both rows push the bound: the delta from the earlier row's time 1 takes ten bytes either
    // way, the levels lie outside a byte, and 300 characters need a two-byte length.
    const Columns rows[] = {
        columns(std::numeric_limits<int64_t>::min(), -1, std::nullopt),
        columns(std::numeric_limits<int64_t>::max(), 999, longText,
                {{0, longText},
                 {1, ""},
                 {2, "a"},
                 {3, "b"},
                 {4, "c"},
                 {5, "d"},
                 {6, "e"},
                 {7, longText},
                 {RowBatch::contextText, longText}}),
    };
    for (const auto& row : rows) {
        RowBatch batch;
        batch.encodeRow(columns(1, 0, "earlier"));
        // Taken after an earlier row, so the difference is the size of the tested row alone.
        const auto before = batch.rawSize();
        batch.encodeRow(row);
        EXPECT_LE(static_cast<int64_t>(batch.rawSize() - before), RowBatch::sizeBound(row));
    }
}

TEST(RowBatchTest, DamagedBatchesFailWithTheirText) {
    const auto head = [](uint64_t rows, uint64_t size, int codec) {
        return varint(1) + varint(1) + varint(rows) + varint(size) + bytes({codec});
    };
    const std::string oneRow = bytes({2, 2, 0, 0});  // delta 1, Info, no flags, empty message
    // As long as its header claims, so the refusal comes from the size itself and not from missing
    // bytes.
    const std::string bigBody(16'777'153, '\0');
    std::string tooShort = payloadOf(std::vector<Columns>(200, columns(5, 2, "repeat repeat repeat repeat")));
    // Claim one more byte than the block unpacks to.
    {
        const auto h = RowBatch::header(tooShort).value();
        ASSERT_EQ(h.codec, 1);
        const auto prefix = varint(h.id) + varint(static_cast<uint64_t>(h.lastRow)) + varint(h.rows);
        // The old size is cut off by its own encoded length, and the codec byte and block follow
        // unchanged. The 200 rows take 31 bytes each (27 of message), so 6200 becomes 6201.
        tooShort = prefix + varint(static_cast<uint64_t>(h.size) + 1) +
                   tooShort.substr(prefix.size() + varint(static_cast<uint64_t>(h.size)).size());
    }
    // A row count far beyond what the size can hold is refused with both numbers in the text, as
    // 9000 rows in 100 bytes. A closer mismatch, such as 2 rows in 4 bytes, shows only when
    // reading runs out.
    const struct {
        const char* what;
        std::string payload;
        std::string text;
    } cases[] = {
        {"empty payload", "", "row batch ends early"},
        {"no codec byte", varint(1) + varint(1) + varint(1) + varint(4), "row batch ends early"},
        {"varint cut", varint(1) + bytes({0x80}), "row batch ends early"},
        {"tenth byte continues", bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x81, 0}),
         "number too long"},
        {"2 rows in 0 bytes", head(2, 0, 0), "row batch of 2 rows in 0 bytes"},
        {"1 row in 0 bytes", head(1, 0, 0), "row batch ends early"},
        {"9000 rows in 100 bytes", head(9000, 100, 0) + std::string(100, '\0'), "row batch of 9000 rows in 100 bytes"},
        {"rows beyond 63 bits", head(std::numeric_limits<uint64_t>::max(), 100, 0),
         "row batch of 9223372036854775807 rows in 100 bytes"},
        {"size over the bound", head(1, 16'777'153, 0) + bigBody, "row batch of 1 rows in 16777153 bytes"},
        {"raw body too short", head(1, 5, 0) + oneRow, "row batch size"},
        {"raw body too long", head(1, 3, 0) + oneRow, "row batch size"},
        {"unknown codec", head(1, 4, 7) + oneRow, "unknown row codec 7"},
        {"codec 1 of garbage", head(1, 4, 1) + oneRow, "row batch does not unpack"},
        {"codec 1 unpacks short", tooShort, "row batch does not unpack"},
        {"text runs past the end", head(1, 5, 0) + bytes({2, 2, 0, 9, 'a'}), "row batch ends early"},
        {"slot runs past the end", head(1, 5, 0) + bytes({2, 2, 1, 0, 3}), "row batch ends early"},
        {"fewer rows than claimed", head(2, 4, 0) + oneRow, "row batch ends early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureOf(c.payload), InstanceError::malformed(c.text));
    }

    // The largest ids and rows take ten bytes and read back.
    const auto ten = varint(std::numeric_limits<uint64_t>::max());
    // Nine bytes carry 63 of the 64 bits, and the tenth carries the last.
    ASSERT_EQ(ten.size(), 10u);
    const auto header = RowBatch::header(ten + ten + varint(0) + varint(0) + bytes({0}));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->id, std::numeric_limits<uint64_t>::max());
    // lastRow is signed, so a larger number is capped at the maximum instead of turning negative;
    // the id keeps all 64 bits.
    EXPECT_EQ(header->lastRow, std::numeric_limits<int64_t>::max());
    // Bytes after the last row are ignored; flag bits above 8 are not looked at.
    EXPECT_EQ(unpack(head(1, 7, 0) + bytes({2, 2, 0x80, 0x7c, 0, 'z', 'z'})).size(), 1u);
}

TEST(RowBatchTest, ContextOnlyFromAnObjectOfTexts) {
    // A context that is no object of texts unpacks as none, as the store reads it back.
    const auto rows = unpack(payloadOf({columns(1, 2, "m", {{RowBatch::contextText, R"({"n":2})"}})}));
    // The value 2 is a number and not a text, which costs the row its context but not its message.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, "m");
    EXPECT_FALSE(rows[0].ctx.has_value());
}

TEST(RowBatchTest, InvalidUtf8IsRepairedOnReading) {
    // 0xff never occurs in UTF-8 and 0xC3 opens a sequence that is cut off; each becomes one
    // U+FFFD (EF BF BD). The space after \xff ends the escape, which would otherwise take in the b
    // of "byte".
    const auto rows = unpack(payloadOf({columns(1, 2, "bad \xff byte", {{2, "\xC3"}})}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(rows[0].s2, "\xEF\xBF\xBD");
}

}  // namespace

}  // namespace row_batch_test

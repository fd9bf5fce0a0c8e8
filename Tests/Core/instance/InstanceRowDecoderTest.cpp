/*
 * Feeds InstanceRowDecoder byte strings cut at chosen places and compares the rows that come back.
 * The batches are encoded with RowBatch, so the decoder runs on what the encoder really writes. A
 * decoder holds the bytes of an unfinished frame between calls to consume, and carried() tells how
 * many, so the order of the calls within a test matters. The last test also records the system log
 * to pin down what is reported when bytes are dropped.
 */
#include <gtest/gtest.h>

#include "instance/InstanceRowDecoder.hpp"
#include "instance/InstanceWire.hpp"
#include "instance/RowBatch.hpp"
#include "Platform/SystemLog.hpp"

namespace instance_row_decoder_test {

namespace {

/// A kind-2 frame of `count` rows whose messages are "<tag> 0", "<tag> 1", ...
std::string batchFrame(const std::string& tag, int count, bool repetitive = false) {
    RowBatch batch;
    std::vector<std::string> messages;
    // With `repetitive` set, the rows all carry the text "<tag> 0", which is what makes a long
    // batch worth compressing.
    for (int i = 0; i < count; ++i) messages.push_back(tag + " " + std::to_string(repetitive ? 0 : i));
    for (int i = 0; i < count; ++i) {
        RowBatch::Columns c;
        // Whole seconds from 1, so the last row's timestamp in seconds equals `count`: row 50 gets
        // 50'000'000 microseconds and reads back as 50.
        c.micros = 1'000'000 * (i + 1);
        c.storedLevel = 3;
        c.texts[RowBatch::messageText] = messages[static_cast<size_t>(i)];
        c.texts[1] = tag;
        batch.encodeRow(c);
    }
    return batch.finishBatch(9, count);
}

std::vector<std::string> messagesOf(const std::vector<LogRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.message);
    return out;
}

std::vector<std::string> expected(const std::string& tag, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(tag + " " + std::to_string(i));
    return out;
}

TEST(InstanceRowDecoderTest, ByteByByteGivesNothingUntilTheLastByte) {
    for (const bool repetitive : {false, true}) {  // a raw and a compressed batch
        const int count = repetitive ? 50 : 1;
        const auto frame = batchFrame("a", count, repetitive);
        // Skips the 5 bytes in front of the batch: four of length and one of kind. The check makes
        // sure that the two rounds really cover both codecs.
        ASSERT_EQ(RowBatch::header(std::string_view(frame).substr(5))->codec, repetitive ? 1 : 0);
        InstanceRowDecoder decoder;
        // Writing the bound as `i + 1 < size` leaves out the last byte, which alone must release
        // all the rows.
        for (size_t i = 0; i + 1 < frame.size(); ++i) ASSERT_TRUE(decoder.consume(frame.substr(i, 1)).empty()) << i;
        const auto rows = decoder.consume(frame.substr(frame.size() - 1));
        ASSERT_EQ(rows.size(), static_cast<size_t>(count));
        EXPECT_EQ(rows.back().s1, "a");
        EXPECT_EQ(rows.back().level, LumivaneLogLevel::Warning);
        EXPECT_EQ(rows.back().timestamp, count);
        EXPECT_EQ(decoder.carried(), 0u);
    }
}

TEST(InstanceRowDecoderTest, SlicesOfFramesKeepTheUnfinishedOne) {
    const auto a = batchFrame("a", 3), b = batchFrame("b", 4), c = batchFrame("c", 5);
    const auto notice = InstanceWire::frame(InstanceWire::noticeKind, R"({"id":9,"event":"lost","row":1,"rows":1})");
    const auto reply = InstanceWire::frame(InstanceWire::messageKind, "");
    InstanceRowDecoder decoder;
    // Two frames, a notice between them, and half of a third.
    const auto half = c.size() / 2;
    auto rows = decoder.consume(a + notice + b + c.substr(0, half));
    auto want = expected("a", 3);
    const auto bs = expected("b", 4);
    want.insert(want.end(), bs.begin(), bs.end());
    EXPECT_EQ(messagesOf(rows), want);
    // The carry counts raw bytes from the start of the unfinished frame, its length and kind bytes
    // included.
    EXPECT_EQ(decoder.carried(), half);
    // The second half completes the carried frame; the empty message between the batches yields no
    // rows, so "c 0" to "c 4" come out twice.
    rows = decoder.consume(c.substr(half) + reply + c);
    auto twice = expected("c", 5);
    const auto once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(messagesOf(rows), twice);
    EXPECT_EQ(decoder.carried(), 0u);
}

TEST(InstanceRowDecoderTest, BadBatchesAndNonFramesAreDroppedWithOneLine) {
    SystemLog::Recorder log;
    const auto good = batchFrame("g", 2);
    std::string bad = good;
    // Only the batch content is damaged. The length in front stays right, so the decoder can step
    // over this frame and still find the good one behind it.
    bad[5 + 3] = 100;  // the rows count: more than the section can hold
    InstanceRowDecoder decoder;
    EXPECT_EQ(messagesOf(decoder.consume(good + bad + good)), (std::vector<std::string>{"g 0", "g 1", "g 0", "g 1"}));
    EXPECT_EQ(log.matching("row stream: dropped a batch that cannot be read").size(), 1u);

    // A zero length after a good frame: the good rows come back, the rest of the carry goes.
    const std::string zero = std::string(4, '\0') + "tail of nine";
    EXPECT_EQ(messagesOf(decoder.consume(good + zero)), (std::vector<std::string>{"g 0", "g 1"}));
    // The recorder still holds the line from the bad batch above, so the lines are picked by their
    // text.
    const auto lines = log.matching("row stream: the bytes are not frames");
    ASSERT_EQ(lines.size(), 1u);
    // 16 is the four zero bytes plus the 12 characters of the tail; the good frame before them is
    // not counted.
    EXPECT_EQ(lines[0].message, "row stream: the bytes are not frames; dropped 16 bytes");
    EXPECT_EQ(lines[0].category, "instance");
    EXPECT_EQ(lines[0].level, SystemLog::Level::error);
    EXPECT_EQ(decoder.carried(), 0u);

    // A length beyond 16 MiB is not waited for; decoding starts again with the next bytes.
    EXPECT_TRUE(decoder.consume(std::string("\x01\x00\x00\x01", 4)).empty());
    // The length 0x01000001 is 16777217, one above the limit. Keeping these bytes would make the
    // next good frame look like part of a huge one.
    EXPECT_EQ(decoder.carried(), 0u);
    EXPECT_EQ(messagesOf(decoder.consume(good)), (std::vector<std::string>{"g 0", "g 1"}));
    // A frame of exactly 16 MiB is waited for.
    EXPECT_TRUE(decoder.consume(std::string("\x01\x00\x00\x00\x02", 5)).empty());
    // Four length bytes and the kind byte are held, as the 16777215 bytes of payload have yet to
    // come.
    EXPECT_EQ(decoder.carried(), 5u);
}

}  // namespace

}  // namespace instance_row_decoder_test

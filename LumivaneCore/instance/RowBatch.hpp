#pragma once
// The row-batch payload of frame kind 2: rows as compact records (varints, time deltas,
// presence bits), the whole section LZFSE-compressed when that makes it smaller. The writer
// reads store columns as they are, without making rows; the reader turns batches back into rows.
#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/InstanceError.hpp"
#include "rows/LogRow.hpp"

/// The columns of one store row as the writer reads them: the stored microseconds, the stored
/// level number, and the raw texts by index (0 to 7 the slots s0 to s7, 8 the message, 9 the
/// context JSON), no value for NULL. The store's StoredRow is one such view.
template <class R>
concept RowColumns = requires(const R& row, int index) {
    { row.timestamp() } -> std::convertible_to<int64_t>;
    { row.level() } -> std::convertible_to<int>;
    { row.text(index) } -> std::convertible_to<std::optional<std::string_view>>;
};

class RowBatch {
public:
    /// The header at the start of every payload.
    struct Header {
        uint64_t id = 0;      ///< the "rows" request the batch answers
        int64_t lastRow = 0;  ///< the store row up to which the instance has looked
        int64_t rows = 0;
        int64_t size = 0;   ///< bytes of the rows section before compression
        uint8_t codec = 0;  ///< 0 raw, 1 LZFSE
        bool operator==(const Header&) const = default;
    };

    /// The largest rows section a batch may carry, so that header and kind byte still fit a frame.
    static constexpr uint64_t maxSize = 0xFFFFC0;
    static constexpr int messageText = 8;
    static constexpr int contextText = 9;

    /// A row's columns held as plain values, for writers without a store.
    struct Columns {
        int64_t micros = 0;
        int storedLevel = 0;
        std::array<std::optional<std::string_view>, 10> texts{};
        int64_t timestamp() const { return micros; }
        int level() const { return storedLevel; }
        std::optional<std::string_view> text(int index) const {
            return index >= 0 && index < 10 ? texts[static_cast<size_t>(index)] : std::nullopt;
        }
    };

    /// Allocates the compression work area once; every batch reuses it.
    RowBatch();

    /// Appends one row.
    template <RowColumns R>
    void encodeRow(const R& row);
    /// At most the bytes encodeRow appends for this row.
    template <RowColumns R>
    static int64_t sizeBound(const R& row);

    /// One whole kind-2 frame of the rows appended since the last reset. Does not reset.
    std::string finishBatch(uint64_t id, int64_t lastRow);
    /// Empties the batch for the next one, keeping its buffers.
    void reset();
    /// Makes room for `bytes` of rows at once, so that a batch filled up to about that size does
    /// not grow its buffer to twice what it holds.
    void reserve(size_t bytes) { bytes_.reserve(bytes); }

    int64_t count() const { return count_; }
    /// Bytes of the rows section so far.
    size_t rawSize() const { return bytes_.size(); }

    /// The header of a kind-2 payload; reads nothing past the codec byte.
    static std::expected<Header, InstanceError> header(std::string_view payload);
    /// Appends the rows of a kind-2 payload to `rows`. On failure `rows` is left as it was.
    static std::expected<void, InstanceError> unpackBatch(std::string_view payload, std::vector<LogRow>& rows);

private:
    void appendVarint(uint64_t value);
    void appendText(std::string_view text);
    void encodeColumns(int64_t ts, int level, const std::array<std::optional<std::string_view>, 10>& texts);

    std::string bytes_;
    int64_t count_ = 0;
    int64_t lastTimestamp_ = 0;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> packed_;
};

template <RowColumns R>
void RowBatch::encodeRow(const R& row) {
    std::array<std::optional<std::string_view>, 10> texts;
    for (int i = 0; i < 10; ++i) texts[static_cast<size_t>(i)] = row.text(i);
    encodeColumns(static_cast<int64_t>(row.timestamp()), static_cast<int>(row.level()), texts);
}

template <RowColumns R>
int64_t RowBatch::sizeBound(const R& row) {
    int64_t bound = 66;
    for (int i = 0; i < 10; ++i)
        if (const auto text = row.text(i)) bound += static_cast<int64_t>(text->size());
    return bound;
}

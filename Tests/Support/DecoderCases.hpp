#pragma once
// Shared checks for the row decoders: fixtures read line by line, expected rows compared with
// readable failures, and the same input fed in every two-piece cut.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/ConsoleBridge.hpp"
#include "rows/LogRow.hpp"
#include "decoders/RowDecoder.hpp"

/// Lets GoogleTest print rows in failures.
void PrintTo(const LogRow& row, std::ostream* out);

namespace TestSupport {

/// An expected row's timestamp that means "stamped when decoded".
inline constexpr double decodingTime = -1;

/// A console row with the columns given (ConsoleBridge's layout).
inline LogRow consoleRow(double timestamp, LumivaneLogLevel level, std::string message, ConsoleBridge::Fields fields) {
    return ConsoleBridge::logRow(timestamp, level, std::move(message), std::move(fields));
}

/// One line of a fixture and the row it should give (no value: dropped).
struct DecoderCase {
    std::string name;
    std::optional<LogRow> row;
};

/// Tests/Fixtures/<name> split at line feeds; the line feeds are not kept, so a final line
/// feed gives no empty last line.
std::vector<std::string> fixtureLines(std::string_view name);

/// Feeds each fixture line (with its line feed) to a fresh decoder and compares with its case;
/// then feeds the whole fixture in one slice and expects the kept rows in order.
void expectFixtureRows(const RowDecoderFactory& makeDecoder, std::string_view fixture,
                       const std::vector<DecoderCase>& cases);

/// The rows of `input` fed whole equal the rows of `input` cut in two at every byte.
void expectSameRowsAtEveryCut(const RowDecoderFactory& makeDecoder, std::string_view input);

/// `input` with every line feed preceded by a carriage return.
std::string withCRLF(std::string_view input);

}  // namespace TestSupport

/*
 * Checks decoded rows against the text dlt-convert prints for the same messages. Running the tool
 * gives its output as one string, parsing turns each line of that into a record, and the
 * comparison then walks rows and records side by side, so both must be in the same order. Running
 * and parsing throw on trouble, while the comparison reports through GoogleTest.
 */
#include "Support/DLTConvertText.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace TestSupport {
namespace {

/// dlt-convert shows an identifier as 4 characters with '-' for missing ones.
std::string shownId(const std::optional<std::string>& id) {
    // Only pads: "AB" becomes "AB--", no identifier becomes "----", and longer text stays as it
    // is.
    std::string text = id.value_or("");
    while (text.size() < 4) text.push_back('-');
    return text;
}

std::string utcTime(double timestamp, std::string& date) {
    // Rounded to whole microseconds before the split, so that a fraction can carry into the
    // seconds: 1.9999996 becomes 2000000 and prints as second 2 with .000000.
    const long long micros = std::llround(timestamp * 1e6);
    // Floor keeps the fraction from going negative before 1970: -1 microsecond gives second -1 and
    // fraction 999999.
    const time_t seconds = static_cast<time_t>(std::floor(static_cast<double>(micros) / 1e6));
    const long long fraction = micros - static_cast<long long>(seconds) * 1'000'000;
    struct tm utc {};
    ::gmtime_r(&seconds, &utc);
    date = fmt::format("{:04}/{:02}/{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    return fmt::format("{:02}:{:02}:{:02}.{:06}", utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

}  // namespace

std::vector<DLTConvertLine> parseDLTConvert(std::string_view text) {
    std::vector<DLTConvertLine> lines;
    std::istringstream in{std::string(text)};
    std::string raw;
    while (std::getline(in, raw)) {
        if (raw.empty()) continue;
        // The first " [" ends the header, so brackets inside the payload stay part of it.
        const auto open = raw.find(" [");
        if (open == std::string::npos || raw.back() != ']')
            throw std::runtime_error("unexpected dlt-convert line: " + raw);
        std::istringstream head(raw.substr(0, open));
        DLTConvertLine line;
        std::string index, verbose, arguments;
        head >> index >> line.date >> line.time >> line.tmsp >> line.counter >> line.ecu >> line.app >> line.context >>
            line.type >> line.subtype >> verbose >> arguments;
        if (!head) throw std::runtime_error("unexpected dlt-convert line: " + raw);
        line.verbose = verbose == "V";
        // Skips the two characters of " [" and leaves out the closing bracket: for "a [xy]", open
        // is 1 and the payload is 2 characters from position 3.
        line.payload = raw.substr(open + 2, raw.size() - open - 3);
        lines.push_back(std::move(line));
    }
    return lines;
}

void expectRowsMatchDLTConvert(const std::vector<LogRow>& rows, const std::vector<DLTConvertLine>& lines) {
    static const std::map<std::string, std::string> types = {
        {"log", "Log"}, {"app_trace", "AppTrace"}, {"nw_trace", "NwTrace"}, {"control", "Control"}};
    static const std::map<std::string, LumivaneLogLevel> levels = {
        {"fatal", LumivaneLogLevel::Fatal}, {"error", LumivaneLogLevel::Error}, {"warn", LumivaneLogLevel::Warning},
        {"info", LumivaneLogLevel::Info},   {"debug", LumivaneLogLevel::Debug}, {"verbose", LumivaneLogLevel::Trace}};

    // A fatal failure returns here, so the loop can index both lists with one counter.
    ASSERT_EQ(rows.size(), lines.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const LogRow& row = rows[i];
        const DLTConvertLine& line = lines[i];
        SCOPED_TRACE(fmt::format("message {}: {}", i, row.message));
        std::string date;
        EXPECT_EQ(utcTime(row.timestamp, date), line.time);
        EXPECT_EQ(date, line.date);
        EXPECT_EQ(shownId(row.s0), line.ecu);
        EXPECT_EQ(shownId(row.s1), line.app);
        EXPECT_EQ(shownId(row.s2), line.context);
        EXPECT_EQ(row.s4, std::to_string(line.counter));
        ASSERT_TRUE(row.s6.has_value());
        std::string tmsp = *row.s6;
        // Seconds with four decimals become units of 0.1 ms once the point is gone: "12.3456"
        // gives 123456.
        tmsp.erase(tmsp.find('.'), 1);
        EXPECT_EQ(std::stoll(tmsp), line.tmsp);
        ASSERT_TRUE(types.contains(line.type)) << line.type;
        EXPECT_EQ(row.s3, types.at(line.type));
        // Only log messages carry a level in their subtype; an unknown one makes at() throw, which
        // fails the test.
        EXPECT_EQ(row.level, line.type == "log" ? levels.at(line.subtype) : LumivaneLogLevel::Info);
        if (line.verbose) {
            std::string shown = row.message;
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20) c = ' ';
            // dlt-convert joins a raw argument's bytes with ', we with spaces.
            static const std::regex rawBytes("([0-9a-f]{2})'(?=[0-9a-f]{2})");
            // The lookahead leaves the second byte unconsumed, so it can start the next match:
            // 01'02'03 becomes 01 02 03.
            EXPECT_EQ(shown, std::regex_replace(line.payload, rawBytes, "$1 "));
        } else {
            // Control messages: dlt-convert names the service; we show its id.
            const auto service = line.payload.find("service(");
            ASSERT_NE(service, std::string::npos) << line.payload;
            // Skips the 8 characters of "service("; the number ends at the first non-digit, so
            // "service(17)" is expected as id=0x11.
            const unsigned id = std::stoul(line.payload.substr(service + 8));
            EXPECT_TRUE(row.message.starts_with(fmt::format("[non-verbose id=0x{:x} ", id))) << line.payload;
        }
    }
}

std::string runDLTConvert(const std::string& file) {
    // The shell sees the path between single quotes, so the path must hold none itself.
    const std::string command = "TZ=UTC dlt-convert -a '" + file + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run dlt-convert");
    std::string output;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // The output has been read to its end by now; waiting earlier could leave the tool blocked on
    // a full pipe.
    const int status = ::pclose(pipe);
    if (status != 0) throw std::runtime_error("dlt-convert failed: " + output);
    return output;
}

}  // namespace TestSupport

#pragma once
// The digest of one row that the inspector shows and every copy of rows is made from. It reads
// the row's console fields (process, subsystem, file, function, LumivaneKit kind, line) whatever
// the row's source.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LogView/DateFormatter.hpp"
#include "Support/JsonWriter.hpp"
#include "rows/LogRow.hpp"

struct InspectorContent {
    struct KV {
        std::string key;
        std::string value;
        bool operator==(const KV&) const = default;
    };

    LumivaneLogLevel level = LumivaneLogLevel::Info;
    double timestamp = 0;
    std::string title;
    bool isLumivane = false;
    bool isAppStart = false;
    std::optional<std::string> appName;
    std::optional<std::string> appVersion;
    std::optional<std::string> function;
    std::optional<std::string> fileName;
    std::optional<std::string> filePath;
    std::optional<int64_t> line;
    bool fileIsAbsolute = false;
    std::optional<std::string> subsystem;
    std::optional<std::string> processName;
    /// Sorted by key in code-point order after canonical (NFC) normalisation.
    std::vector<KV> context;

    bool operator==(const InspectorContent&) const = default;

    static InspectorContent make(const LogRow& row);

    /// The row's JSON object: "timestamp", "message", "level" always; "function", "file",
    /// "line", "subsystem", "process" when known; "context" when not empty.
    JsonWriter::Object copyAsJSON() const;
    /// The inspector's "Copy as JSON": indented, keys sorted; "{}" should writing fail.
    std::string indentedJSON() const;
    /// One line of the table's NDJSON copy; "{}" should writing fail.
    std::string compactJSON() const;

    /// `pairs` sorted by key in code-point order after canonical normalisation.
    static void sortByKey(std::vector<KV>& pairs);
};

/// "yyyy-MM-dd'T'HH:mm:ss" in UTC: the row JSON's and the plain-text and CSV copies' seconds.
const DateFormatter& isoTimestampFormatter();

/*
 * Condenses a log row into the values the inspector shows and turns that digest into JSON. make()
 * does the reading: it picks the console fields, drops empty function, file and subsystem texts,
 * builds the short file name and sorts the context. copyAsJSON() works from the digest alone, and
 * the indented and compact forms differ only in how they write its object.
 */
#include "LogView/InspectorContent.hpp"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "LogView/TimestampText.hpp"
#include "Platform/Paths.hpp"
#include "decoders/ConsoleBridge.hpp"

namespace {

// Any ICU failure hands back the text as it came, so a key still sorts, just by its raw form.
std::string nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return text;
    // The check above may have left an error code behind, and ICU functions do nothing when handed
    // one, so it is reset before normalising.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

/// The name at the end of `path`, trailing slashes ignored; slashes alone are shown as they are.
std::string lastName(const std::string& path) {
    if (path.find_first_not_of('/') == std::string::npos) return path;
    return std::string(Paths::baseName(path, Paths::TrailingSlash::ignored));
}

}  // namespace

// The normalised text serves only for comparing; each pair keeps its own spelling. An "e" followed
// by a combining acute sorts as the single letter "é" does. std::string compares bytes as
// unsigned, which for UTF-8 is code-point order, and the stable sort leaves keys that normalise
// alike in their earlier order.
void InspectorContent::sortByKey(std::vector<KV>& pairs) {
    std::vector<std::pair<std::string, KV>> keyed;
    keyed.reserve(pairs.size());
    // std::move is only a cast here: the pair is moved inside emplace_back, after nfc() has read
    // its key.
    for (auto& pair : pairs) keyed.emplace_back(nfc(pair.key), std::move(pair));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    pairs.clear();
    for (auto& [sortKey, pair] : keyed) pairs.push_back(std::move(pair));
}

InspectorContent InspectorContent::make(const LogRow& row) {
    const ConsoleBridge::RowFields fields(row);
    InspectorContent content;
    content.level = row.level;
    content.timestamp = row.timestamp;
    content.title = row.message;
    content.isLumivane = fields.kind().has_value();
    content.isAppStart = fields.isAppStart();
    if (content.isAppStart) {
        const auto app = row.ctx ? row.ctx->find("app") : RowContext::const_iterator{};
        content.appName = row.ctx && app != row.ctx->end() ? app->second : row.message;
        if (row.ctx) {
            if (const auto ver = row.ctx->find("ver"); ver != row.ctx->end()) content.appVersion = ver->second;
        }
    }
    content.function = nonEmpty(fields.function());
    // 0 names no line.
    if (const auto line = fields.line(); line && *line != 0) content.line = line;
    if (const auto& file = fields.file(); file && !file->empty()) {
        content.filePath = file;
        content.fileIsAbsolute = file->front() == '/';
        content.fileName = lastName(*file);
        if (content.line) *content.fileName += ":" + std::to_string(*content.line);
    }
    if (row.ctx) {
        for (const auto& [key, value] : *row.ctx) {
            // Held already as appName and appVersion; rows that are no app start keep keys of
            // these names.
            if (content.isAppStart && (key == "app" || key == "ver")) continue;
            content.context.push_back({key, value});
        }
        sortByKey(content.context);
    }
    content.subsystem = nonEmpty(fields.subsystem());
    content.processName = fields.process();
    return content;
}

JsonWriter::Object InspectorContent::copyAsJSON() const {
    JsonWriter::Object object;
    // The "Z" states UTC, so it holds only while the formatter works in that zone.
    object.emplace_back("timestamp", TimestampText::microsecondTimestampText(timestamp, isoTimestampFormatter()) + "Z");
    object.emplace_back("message", title);
    object.emplace_back("level", std::string(LogLevel::name(level)));
    if (function) object.emplace_back("function", *function);
    if (filePath) object.emplace_back("file", *filePath);
    if (line) object.emplace_back("line", *line);
    if (subsystem) object.emplace_back("subsystem", *subsystem);
    if (processName) object.emplace_back("process", *processName);
    if (!context.empty()) {
        JsonWriter::Object members;
        for (const auto& pair : context) members.emplace_back(pair.key, pair.value);
        object.emplace_back("context", std::move(members));
    }
    return object;
}

std::string InspectorContent::indentedJSON() const { return JsonWriter::indented(copyAsJSON()).value_or("{}"); }

std::string InspectorContent::compactJSON() const { return JsonWriter::compact(copyAsJSON()).value_or("{}"); }

const DateFormatter& isoTimestampFormatter() {
    static const DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss", DateFormatter::Zone::utc);
    return formatter;
}

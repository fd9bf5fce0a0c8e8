// Checks the SAX record reader against the plain route (a full nlohmann document read with
// Json::optional): wherever both can speak, they must agree. The one allowed difference is an
// object with a repeated member, where the document keeps only the last occurrence while the
// reader also checks the type of the earlier ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Platform/Json.hpp"
#include "decoders/JsonRecord.hpp"
#include "../Tests/Support/JsonRecordSample.hpp"

namespace {

using JsonRecordSample::Inner;
using JsonRecordSample::Sample;

/// The document, or no value when the text is not one JSON value; `repeated` tells whether
/// any object in it names a member twice.
std::optional<Json::Value> parseDocument(std::string_view text, bool& repeated) {
    std::vector<std::set<std::string>> keys;
    repeated = false;
    auto value = Json::Value::parse(
        text.begin(), text.end(),
        [&](int, Json::Value::parse_event_t event, Json::Value& parsed) {
            if (event == Json::Value::parse_event_t::object_start) keys.emplace_back();
            else if (event == Json::Value::parse_event_t::object_end) keys.pop_back();
            else if (event == Json::Value::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second)
                repeated = true;
            return true;
        },
        /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Sample> readDocument(const Json::Value& document) {
    auto sample = Json::decode([&] {
        Sample s;
        s.text = Json::optional<std::string>(document, "text");
        s.number = Json::optional<int64_t>(document, "number");
        s.pairs = Json::optional<RowContext>(document, "pairs");
        if (auto inner = Json::optional<Json::Value>(document, "inner"))
            s.inner = Inner{Json::optional<std::string>(*inner, "name")};
        return s;
    });
    if (!sample) return std::nullopt;
    return *sample;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Sample sax;
    const bool saxRead = JsonRecord::read(text, sax);

    bool repeated = false;
    const auto document = parseDocument(text, repeated);
    std::optional<Sample> viaDocument;
    if (document && document->is_object()) viaDocument = readDocument(*document);

    if (saxRead && (!viaDocument || *viaDocument != sax)) std::abort();
    if (!saxRead && viaDocument && !repeated) std::abort();
    return 0;
}

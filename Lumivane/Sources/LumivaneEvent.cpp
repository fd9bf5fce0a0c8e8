/*
 * Turns one event record into a JSON object and back. Reading runs inside Json::decode, and the
 * helpers report a bad value through Json::detail::fail under the key's name, so the caller gets
 * an error rather than a half-filled event. Writing and reading list their keys separately: a key
 * changed on one side has to change on the other too.
 */
#include "Sources/LumivaneEvent.hpp"

namespace {

/// The case of `E` whose value is the integer member `key`, for values 0...last.
template <class E>
E enumMember(const Json::Value& object, const char* key, int last) {
    const int raw = Json::required<int>(object, key);
    // Checked before the cast, which would otherwise yield a value that equals no case. `last` is
    // set by hand at each call: with 2, a raw 2 passes and 3 fails, so a case added at the end is
    // refused until that number grows.
    if (raw < 0 || raw > last) Json::detail::fail(key, "is not one of its values");
    return static_cast<E>(raw);
}

std::vector<LumivaneExtras> extrasMember(const Json::Value& object) {
    const auto array = Json::required<Json::Value>(object, "extras");
    if (!array.is_array()) Json::detail::fail("extras", "has the wrong type");
    std::vector<LumivaneExtras> out;
    for (const auto& item : array) {
        // enumMember looks its value up by key, so a bare element is wrapped first: 1 becomes
        // {"extras": 1} and gives NewStart. Order and duplicates are kept.
        const Json::Value holder = {{"extras", item}};
        out.push_back(enumMember<LumivaneExtras>(holder, "extras", 2));
    }
    return out;
}

QUuid idMember(const Json::Value& object) {
    const auto text = Json::required<std::string>(object, "id");
    // Exactly the 36-character form: QUuid would also take braces and ignore what follows.
    const QUuid id = text.size() == 36 ? QUuid::fromString(QString::fromStdString(text)) : QUuid();
    // A null QUuid results both from a failed parse and from the nil UUID, so the text tells the
    // two apart.
    if (id.isNull() && text != "00000000-0000-0000-0000-000000000000") Json::detail::fail("id", "is not a UUID");
    return id;
}

}  // namespace

Json::Value LumivaneEvent::toJson() const {
    Json::Value json = Json::Value::object();
    // Without braces the text has the 36 characters idMember insists on; QUuid itself writes lower
    // case.
    json["id"] = id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    json["timestamp"] = timestamp;
    json["type"] = static_cast<int>(type);
    json["level"] = LogLevel::rawValue(level);
    json["category"] = category;
    json["message"] = message;
    Json::putIfSet(json, "context", context);
    Json::putIfSet(json, "file", file);
    Json::putIfSet(json, "function", function);
    Json::putIfSet(json, "line", line);
    // Starts as an array, not null, so an event without extras writes [], which extrasMember
    // accepts.
    Json::Value list = Json::Value::array();
    for (const auto extra : extras) list.push_back(static_cast<int>(extra));
    json["extras"] = std::move(list);
    json["source"] = static_cast<int>(source);
    Json::putIfSet(json, "subsystem", subsystem);
    Json::putIfSet(json, "processImagePath", processImagePath);
    json["isLumivane"] = isLumivane;
    Json::putIfSet(json, "pid", pid);
    return json;
}

std::expected<LumivaneEvent, Json::DecodeError> LumivaneEvent::fromJson(const Json::Value& object) {
    return Json::decode([&] {
        LumivaneEvent event;
        event.id = idMember(object);
        event.timestamp = Json::required<double>(object, "timestamp");
        event.type = enumMember<LumivaneEventType>(object, "type", 2);
        event.level = enumMember<LumivaneLogLevel>(object, "level", 5);
        event.category = Json::required<std::string>(object, "category");
        event.message = Json::required<std::string>(object, "message");
        event.context = Json::optional<std::map<std::string, std::string>>(object, "context");
        event.file = Json::optional<std::string>(object, "file");
        event.function = Json::optional<std::string>(object, "function");
        event.line = Json::optional<int64_t>(object, "line");
        event.extras = extrasMember(object);
        event.source = enumMember<LumivaneLogSource>(object, "source", 3);
        event.subsystem = Json::optional<std::string>(object, "subsystem");
        event.processImagePath = Json::optional<std::string>(object, "processImagePath");
        event.isLumivane = Json::required<bool>(object, "isLumivane");
        event.pid = Json::optional<int64_t>(object, "pid");
        return event;
    });
}

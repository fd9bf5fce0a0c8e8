/*
 * Keeps pending events as one JSON array in a file, from being recorded until they are removed by
 * id. Each change reads the whole list, alters it and writes it back while holding lock_, so two
 * threads sharing a store cannot lose each other's changes. readList() and savePendingEvents() do
 * not take the lock themselves; their callers hold it.
 */
#include "Tallyhawk/RunStateStore.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "Platform/AtomicFile.hpp"
#include "Platform/Directories.hpp"
#include "Tallyhawk/SessionManager.hpp"

Json::Value RunStateStore::PendingEvent::toJson() const {
    Json::Value json = {{"id", id}, {"type", type}, {"timestamp", timestamp}};
    Json::putIfSet(json, "screenName", screenName);
    Json::putIfSet(json, "metadata", metadata);
    return json;
}

// Only id, type and timestamp are required; the other two fields may be absent, matching what
// toJson() leaves out.
std::expected<RunStateStore::PendingEvent, Json::DecodeError> RunStateStore::PendingEvent::fromJson(
    const Json::Value& json) {
    return Json::decode([&] {
        PendingEvent event;
        event.id = Json::required<std::string>(json, "id");
        event.type = Json::required<std::string>(json, "type");
        event.timestamp = Json::required<std::string>(json, "timestamp");
        event.screenName = Json::optional<std::string>(json, "screenName");
        event.metadata = Json::optional<Metadata>(json, "metadata");
        return event;
    });
}

RunStateStore::PendingEvent RunStateStore::recordCritical(const std::string& type,
                                                          const std::optional<std::string>& screenName,
                                                          const std::optional<Metadata>& metadata) {
    std::lock_guard guard(lock_);
    Metadata marked = metadata.value_or(Metadata{});
    // Set on a copy, so the caller's metadata is unchanged; a value already under this key is
    // replaced.
    marked["tallyhawk_recovered"] = "true";
    PendingEvent event{SessionManager::newUUID(), type, Signal::timestampNow(), screenName, std::move(marked)};
    auto list = readList();
    list.push_back(event);
    // New events go to the end, so the oldest are dropped from the front: with a maximum of 3 and
    // 4 in the list, only the first goes.
    if (list.size() > maxPendingEvents_) list.erase(list.begin(), list.end() - static_cast<long>(maxPendingEvents_));
    savePendingEvents(list);
    return event;
}

void RunStateStore::removeEvents(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    std::lock_guard guard(lock_);
    auto list = readList();
    // Ids that are not in the list are ignored.
    std::erase_if(list, [&](const PendingEvent& e) { return std::find(ids.begin(), ids.end(), e.id) != ids.end(); });
    savePendingEvents(list);
}

std::vector<RunStateStore::PendingEvent> RunStateStore::loadPendingEvents() {
    std::lock_guard guard(lock_);
    return readList();
}

// A file that is missing or holds no JSON array reads as an empty list. One entry that fails to
// decode also empties the result, rather than being skipped.
std::vector<RunStateStore::PendingEvent> RunStateStore::readList() const {
    std::ifstream in(filePath(), std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    auto json = Json::parse(text.str());
    if (!json || !json->is_array()) return {};
    std::vector<PendingEvent> list;
    for (const auto& item : *json) {
        auto event = PendingEvent::fromJson(item);
        if (!event) return {};
        list.push_back(std::move(*event));
    }
    return list;
}

// An empty list is stored as no file at all, which readList() reads back as empty.
void RunStateStore::savePendingEvents(const std::vector<PendingEvent>& events) {
    // Failures are not reported: the client goes on, and the event still reaches the buffer.
    if (events.empty()) {
        ::unlink(filePath().c_str());
        return;
    }
    Json::Value list = Json::Value::array();
    for (const auto& event : events) list.push_back(event.toJson());
    // The folder has to exist before the file can be written; if it cannot be prepared, the file
    // is left as it was.
    if (!Directories::ensurePrivateDirectory(directory_)) return;
    (void)AtomicFile::write(filePath(), Json::dump(list));
}

#pragma once
// Critical events on their way into the signal buffer, kept in their own small file so that a
// crash in between loses none: whatever is still in "pending_critical_events.json" at the next
// configure is sent then. Every operation holds the lock from the read to the write; safe
// from any thread.
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Json.hpp"
#include "Tallyhawk/Signal.hpp"

class RunStateStore {
public:
    struct PendingEvent {
        std::string id;
        std::string type;
        std::string timestamp;
        std::optional<std::string> screenName;
        std::optional<Metadata> metadata;
        bool operator==(const PendingEvent&) const = default;

        /// camelCase members; absent ones are left out.
        Json::Value toJson() const;
        static std::expected<PendingEvent, Json::DecodeError> fromJson(const Json::Value& json);
    };

    static constexpr const char* fileName = "pending_critical_events.json";

    explicit RunStateStore(std::string directory, size_t maxPendingEvents = 50)
        : directory_(std::move(directory)), maxPendingEvents_(maxPendingEvents) {}

    /// Writes a new event (its metadata with "tallyhawk_recovered" set to "true") to the file
    /// before returning it; the oldest go when more than the maximum are pending.
    PendingEvent recordCritical(const std::string& type, const std::optional<std::string>& screenName,
                                const std::optional<Metadata>& metadata);
    /// Drops the named events; an empty list touches nothing.
    void removeEvents(const std::vector<std::string>& ids);
    /// The events in the file, oldest first; none when it is missing or unreadable.
    std::vector<PendingEvent> loadPendingEvents();

    std::string filePath() const { return directory_ + "/" + fileName; }

private:
    std::vector<PendingEvent> readList() const;
    void savePendingEvents(const std::vector<PendingEvent>& events);

    std::string directory_;
    size_t maxPendingEvents_;
    std::mutex lock_;
};

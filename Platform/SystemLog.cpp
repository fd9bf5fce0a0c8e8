/*
 * Passes each log line first to the live recorders, then to the echo if it is active, then to
 * journald. Recorders enter a shared registry when constructed and leave it when destroyed. Two
 * locks are involved, taken in a fixed order: the registry's, then the recorder's own, so code
 * holding a recorder's lock must not log.
 */
#include "Platform/SystemLog.hpp"

#include "Platform/LogEcho.hpp"

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace SystemLog {
namespace {

// The live recorders. Every log write walks them, also on pool, reader and statistics threads
// that may still be writing while main returns, so the list is never destroyed.
struct Recorders {
    std::mutex lock;
    std::vector<Recorder*> list;
};
Recorders& recorders() {
    static auto* registry = new Recorders;
    return *registry;
}

int priorityOf(Level level) {
    switch (level) {
    case Level::debug: return LOG_DEBUG;
    case Level::info: return LOG_INFO;
    case Level::error: return LOG_ERR;
    case Level::fault: return LOG_CRIT;
    }
    // Reached only by a value outside the enumerators; levelName falls back to info as well.
    return LOG_INFO;
}

}  // namespace

std::string_view levelName(Level level) {
    switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::error: return "error";
    case Level::fault: return "fault";
    }
    return "info";
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::write(Level level, std::string_view message) const {
    {
        // The registry lock is held while the recorders are fed, so none can be destroyed halfway
        // through, and all of them see lines in the same order. It is released before the echo and
        // the journal.
        auto& live = recorders();
        std::lock_guard guard(live.lock);
        if (!live.list.empty()) {
            Entry entry{subsystem_, category_, level, std::string(message)};
            for (auto* recorder : live.list) recorder->add(entry);
        }
    }
    if (LogEcho::active()) LogEcho::pass(Entry{subsystem_, category_, level, std::string(message)});
    // Without a running journald this fails quietly, which is what a log call should do.
    sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(), "PRIORITY=%d", priorityOf(level),
                    "SYSLOG_IDENTIFIER=%s", subsystem_.c_str(), "LUMIVANE_CATEGORY=%s", category_.c_str(), nullptr);
}

Recorder::Recorder() {
    auto& live = recorders();
    std::lock_guard guard(live.lock);
    // The members are constructed before this body runs, so another thread may call add at once.
    live.list.push_back(this);
}

Recorder::~Recorder() {
    auto& live = recorders();
    std::lock_guard guard(live.lock);
    // Waits for a write in progress; once the lock is released, no writer can reach this recorder.
    std::erase(live.list, this);
}

std::vector<Entry> Recorder::entries() const {
    std::lock_guard guard(lock_);
    // Returns a copy made under the lock, so the caller can read it while other threads keep
    // logging.
    return entries_;
}

std::vector<Entry> Recorder::matching(std::string_view needle) const {
    std::lock_guard guard(lock_);
    std::vector<Entry> out;
    for (const auto& entry : entries_)
        if (entry.message.find(needle) != std::string::npos) out.push_back(entry);
    return out;
}

void Recorder::clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
}

void Recorder::add(const Entry& entry) {
    std::lock_guard guard(lock_);
    entries_.push_back(entry);
}

}  // namespace SystemLog

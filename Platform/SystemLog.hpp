#pragma once
// The system log behind the product's diagnostics: journald on Linux, plus an in-process
// recorder that tests read. A logger keeps subsystem, category, level and text of each line.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace SystemLog {

enum class Level { debug, info, error, fault };

std::string_view levelName(Level level);

struct Entry {
    std::string subsystem;
    std::string category;
    Level level = Level::info;
    std::string message;
    bool operator==(const Entry&) const = default;
};

/// One channel of the system log: a subsystem and a category.
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    void debug(std::string_view message) const { write(Level::debug, message); }
    void info(std::string_view message) const { write(Level::info, message); }
    void error(std::string_view message) const { write(Level::error, message); }
    void fault(std::string_view message) const { write(Level::fault, message); }
    void write(Level level, std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

/// Collects every line written while it lives, in order; for tests. Several may be alive at once.
class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Entry> entries() const;
    /// Lines whose message contains `needle`.
    std::vector<Entry> matching(std::string_view needle) const;
    void clear();

private:
    friend class Logger;
    void add(const Entry& entry);
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace SystemLog

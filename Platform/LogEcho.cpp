#include "LogEcho.hpp"

#include <atomic>
#include <mutex>

namespace LogEcho {
namespace {

std::atomic<bool> isSet{false};
std::mutex lock;
std::function<void(const SystemLog::Entry&)>& function() {
    static std::function<void(const SystemLog::Entry&)> echo;
    return echo;
}

}  // namespace

void set(std::function<void(const SystemLog::Entry&)> echo) {
    std::lock_guard guard(lock);
    isSet = static_cast<bool>(echo);
    function() = std::move(echo);
}

void pass(const SystemLog::Entry& entry) {
    std::lock_guard guard(lock);
    if (const auto& echo = function()) echo(entry);
}

bool active() { return isSet.load(std::memory_order_relaxed); }

}  // namespace LogEcho

#include "Platform/LogEcho.hpp"

#include <atomic>
#include <mutex>

namespace LogEcho {
namespace {

std::atomic<bool> isSet{false};

// Reached from every log write on any thread, including threads still logging while main
// returns, so it is never destroyed.
struct Echo {
    std::mutex lock;
    std::function<void(const SystemLog::Entry&)> function;
};
Echo& echo() {
    static auto* only = new Echo;
    return *only;
}

}  // namespace

void set(std::function<void(const SystemLog::Entry&)> function) {
    auto& only = echo();
    std::lock_guard guard(only.lock);
    isSet = static_cast<bool>(function);
    only.function = std::move(function);
}

void pass(const SystemLog::Entry& entry) {
    auto& only = echo();
    std::lock_guard guard(only.lock);
    if (only.function) only.function(entry);
}

bool active() { return isSet.load(std::memory_order_relaxed); }

}  // namespace LogEcho

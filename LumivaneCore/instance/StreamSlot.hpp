#pragma once
#include <memory>
#include <mutex>
#include <utility>

#include "instance/InstanceRowStream.hpp"

/// The client's current row stream; read or exchanged only under its lock, and a stream is
/// never called into while the lock is held.
struct StreamSlot {
    std::shared_ptr<InstanceRowStream> current() const {
        std::lock_guard guard(lock);
        return stream;
    }
    std::shared_ptr<InstanceRowStream> exchange(std::shared_ptr<InstanceRowStream> next) {
        std::lock_guard guard(lock);
        return std::exchange(stream, std::move(next));
    }
    std::shared_ptr<InstanceRowStream> take() { return exchange(nullptr); }

    mutable std::mutex lock;
    std::shared_ptr<InstanceRowStream> stream;
};

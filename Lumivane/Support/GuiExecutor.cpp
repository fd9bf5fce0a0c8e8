#include "Support/GuiExecutor.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

// The loop is woken through an eventfd that a socket notifier of the GUI thread watches: posting
// allocates nothing that Qt would free on another thread, and the work itself changes threads
// only through the queue's mutex.
GuiExecutor::Context::Context() : receiver_(new QObject), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    auto* notifier = new QSocketNotifier(wakeFd_.get(), QSocketNotifier::Read, receiver_);
    QObject::connect(notifier, &QSocketNotifier::activated, receiver_, [this] {
        uint64_t count = 0;
        [[maybe_unused]] const auto ignored = ::read(wakeFd_.get(), &count, sizeof count);
        runQueued();
    });
    if (auto* app = QCoreApplication::instance()) receiver_->moveToThread(app->thread());
}

GuiExecutor::Context::~Context() {
    // Stops the reactor thread before the receiver goes, so no timer handler arrives after it.
    shutdown();
    destroy();
    delete receiver_;
}

void GuiExecutor::Context::post(std::unique_ptr<Work> work) {
    bool wake = false;
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(work));
        wake = !wakePending_;
        wakePending_ = true;
    }
    // Only a wake-up goes through the loop; the work stays in our queue, so Qt never destroys a
    // handler (whose teardown may post again) under a lock of its own.
    if (wake) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(wakeFd_.get(), &one, sizeof one);
    }
}

void GuiExecutor::Context::runQueued() {
    std::deque<std::unique_ptr<Work>> batch;
    {
        std::lock_guard guard(lock_);
        batch.swap(queue_);
        wakePending_ = false;
    }
    // Work posted while this batch runs waits for the next wake, so Qt's own events keep flowing.
    for (auto& work : batch) {
        work->run();
        work.reset();
    }
}

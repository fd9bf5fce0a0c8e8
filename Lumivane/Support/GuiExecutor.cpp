#include "Support/GuiExecutor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {

const QEvent::Type wakeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class Receiver final : public QObject {
public:
    explicit Receiver(GuiExecutor::Context& context) : context_(context) {}
    bool event(QEvent* event) override {
        if (event->type() != wakeEventType) return QObject::event(event);
        context_.runQueued();
        return true;
    }

private:
    GuiExecutor::Context& context_;
};

}  // namespace

GuiExecutor::Context::Context() : receiver_(new Receiver(*this)) {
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
    // The event only wakes the loop; the work stays in our queue, so Qt never destroys a
    // handler (whose teardown may post again) under its own post lock.
    if (wake) QCoreApplication::postEvent(receiver_, new QEvent(wakeEventType));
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

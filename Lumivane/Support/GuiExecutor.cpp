#include "Support/GuiExecutor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <vector>

namespace {

const QEvent::Type workEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// Work handed over while un-run work is being destroyed: a coroutine frame that goes posts its
// own teardown. Qt destroys un-run events (when the application object goes) under the lock
// that postEvent takes, so such work is destroyed here instead of being posted.
thread_local bool destroyingUnrun = false;
thread_local std::vector<std::unique_ptr<GuiExecutor::Context::Work>> heldBack;

class WorkEvent final : public QEvent {
public:
    explicit WorkEvent(std::unique_ptr<GuiExecutor::Context::Work> work)
        : QEvent(workEventType), work_(std::move(work)) {}
    ~WorkEvent() override {
        if (ran_ || destroyingUnrun) return;  // an inner destruction is drained by the outer one
        destroyingUnrun = true;
        work_.reset();
        while (!heldBack.empty()) {
            auto next = std::move(heldBack.back());
            heldBack.pop_back();
            next.reset();
        }
        destroyingUnrun = false;
    }
    void run() {
        ran_ = true;
        work_->run();
    }

private:
    std::unique_ptr<GuiExecutor::Context::Work> work_;
    bool ran_ = false;
};

class Receiver final : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != workEventType) return QObject::event(event);
        static_cast<WorkEvent*>(event)->run();
        return true;
    }
};

}  // namespace

GuiExecutor::Context::Context() : receiver_(new Receiver) {
    if (auto* app = QCoreApplication::instance()) receiver_->moveToThread(app->thread());
}

GuiExecutor::Context::~Context() {
    // Stops the reactor thread before the receiver goes, so no timer handler arrives after it.
    shutdown();
    destroy();
    delete receiver_;
}

void GuiExecutor::Context::post(std::unique_ptr<Work> work) {
    if (destroyingUnrun) {
        heldBack.push_back(std::move(work));
        return;
    }
    // Qt owns the event from here; a loop that never runs again deletes it with its work.
    QCoreApplication::postEvent(receiver_, new WorkEvent(std::move(work)));
}

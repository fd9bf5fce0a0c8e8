#include "Support/GuiExecutor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {

const QEvent::Type workEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class WorkEvent final : public QEvent {
public:
    explicit WorkEvent(std::unique_ptr<GuiExecutor::Context::Work> work)
        : QEvent(workEventType), work_(std::move(work)) {}
    void run() { work_->run(); }

private:
    std::unique_ptr<GuiExecutor::Context::Work> work_;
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
    // Qt owns the event from here; a loop that never runs again deletes it with its work.
    QCoreApplication::postEvent(receiver_, new WorkEvent(std::move(work)));
}

#include "Window/RetireLater.hpp"

#include <QCoreApplication>
#include <QTimer>

void retireLater(std::shared_ptr<QObject> object) {
    if (!object) return;
    // Let go of in the call, not with the call's functor: a call still queued when the
    // application goes is destroyed while Qt holds its queue's lock, and an object deleted then
    // (whose own parts are deleted later) would post under that lock and wait for ever. Such an
    // object is left to the process's end instead.
    auto* held = new std::shared_ptr<QObject>(std::move(object));
    QTimer::singleShot(0, QCoreApplication::instance(), [held] { delete held; });
}

#include "Window/WindowSourceSet.hpp"

#include <utility>

#include <QPointer>

#include "Instances/AttachedInstance.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Window/WindowModel.hpp"

WindowSourceSet::WindowSourceSet(WindowModel& window) : window_(window) {}

WindowSourceSet::~WindowSourceSet() = default;

bool WindowSourceSet::isCapturing() const {
    if (live_ && live_->isRunning()) return true;
    if (dlt_ && dlt_->isRunning()) return true;
    if (android_ && android_->isRunning()) return true;
    if (remote_ && remote_->isRunning()) return true;
    return attached_ && attached_->isRunning();
}

void WindowSourceSet::releaseConnections() {
    if (dlt_) {
        dlt_->stop();
        setDLT(nullptr);
    }
    if (android_) {
        android_->stop();
        setAndroid(nullptr);
    }
    if (remote_) {
        remote_->stop();
        setRemote(nullptr);
    }
}

void WindowSourceSet::setLive(std::shared_ptr<LogProcessSource> source) {
    if (live_ == source) return;
    if (auto old = std::exchange(live_, std::move(source))) {
        QObject::disconnect(old.get(), nullptr, &window_, nullptr);
        old->setOnUnexpectedExit({});
        old->stop();
        WindowModel::retire(std::move(old));
    }
    if (live_) {
        LogProcessSource* const current = live_.get();
        current->setOnUnexpectedExit([window = QPointer<WindowModel>(&window_), current] {
            // A source the window has let go of may still end on a later turn.
            if (window && window->sources_.live().get() == current) window->captureEnded();
        });
        QObject::connect(current, &LogProcessSource::isRunningChanged, &window_, &WindowModel::noteCapturing);
    }
    Q_EMIT window_.sourceChanged();
    window_.noteCapturing();
}

// A socket source's own descriptor is closed only by stop(), so a source the window drops is
// stopped first.
template <class Source>
void WindowSourceSet::replaceConnection(std::shared_ptr<Source>& slot, std::shared_ptr<Source> source,
                                        void (WindowModel::*changed)()) {
    if (slot == source) return;
    if (auto old = std::exchange(slot, std::move(source))) {
        QObject::disconnect(old.get(), nullptr, &window_, nullptr);
        old->stop();
        WindowModel::retire(std::move(old));
    }
    if (slot) QObject::connect(slot.get(), &SocketSource::isRunningChanged, &window_, &WindowModel::noteCapturing);
    Q_EMIT(window_.*changed)();
    window_.noteCapturing();
}

void WindowSourceSet::setDLT(std::shared_ptr<DLTConnectionSource> source) {
    replaceConnection(dlt_, std::move(source), &WindowModel::dltSourceChanged);
}

void WindowSourceSet::setAndroid(std::shared_ptr<AndroidLogcatSource> source) {
    replaceConnection(android_, std::move(source), &WindowModel::androidSourceChanged);
}

void WindowSourceSet::setRemote(std::shared_ptr<RemoteMacConnectionSource> source) {
    replaceConnection(remote_, std::move(source), &WindowModel::remoteSourceChanged);
}

void WindowSourceSet::setFile(std::shared_ptr<FileCaptureController> controller) {
    if (file_ == controller) return;
    if (auto old = std::exchange(file_, std::move(controller))) {
        old->stop();
        WindowModel::retire(std::move(old));
    }
    Q_EMIT window_.fileControllerChanged();
}

void WindowSourceSet::setAttached(std::shared_ptr<AttachedInstance> instance) {
    if (attached_ == instance) return;
    if (auto old = std::exchange(attached_, std::move(instance))) {
        QObject::disconnect(old.get(), nullptr, &window_, nullptr);
        WindowModel::retire(std::move(old));
    }
    if (attached_) {
        QObject::connect(attached_.get(), &AttachedInstance::parkedChanged, &window_, &WindowModel::noteCapturing);
        QObject::connect(attached_.get(), &AttachedInstance::storeChanged, &window_, &WindowModel::followAttachedStore);
    }
    Q_EMIT window_.attachedChanged();
    window_.noteCapturing();
}

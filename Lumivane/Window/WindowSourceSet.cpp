/*
 * Holds a window's sources, one slot per kind, and reports changes through hooks. Replacing a
 * source follows a fixed order: swap the slot, cut the old source's connections, retire it,
 * connect the new one, then call the hooks. A hook therefore finds the slot already up to date.
 * All signal connections use one context object, so they end with the set.
 */
#include "Window/WindowSourceSet.hpp"

#include <utility>

#include <QPointer>

#include "Instances/AttachedInstance.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Window/RetireLater.hpp"

WindowSourceSet::WindowSourceSet(Hooks hooks) : hooks_(std::move(hooks)) {}

WindowSourceSet::~WindowSourceSet() = default;

void WindowSourceSet::tell(Slot which) const {
    if (hooks_.changed) hooks_.changed(which);
}

void WindowSourceSet::tellCapturing() const {
    if (hooks_.capturingMayChange) hooks_.capturingMayChange();
}

bool WindowSourceSet::isCapturing() const {
    if (live_ && live_->isRunning()) return true;
    if (dlt_ && dlt_->isRunning()) return true;
    if (android_ && android_->isRunning()) return true;
    if (remote_ && remote_->isRunning()) return true;
    return attached_ && attached_->isRunning();
}

void WindowSourceSet::releaseConnections() {
    // The source is stopped while its signal is still connected; the setter then empties the slot
    // and tells the window. The live capture, the import and the attached instance are left as
    // they are.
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
    // Without this, setting the current source again would stop it.
    if (live_ == source) return;
    if (auto old = std::exchange(live_, std::move(source))) {
        // Signal and callback go before stop(), so that a stop asked for here is not reported as
        // an unexpected end.
        QObject::disconnect(old.get(), nullptr, &context_, nullptr);
        old->setOnUnexpectedExit({});
        old->stop();
        retireLater(std::move(old));
    }
    if (live_) {
        // A raw pointer, used only for comparing: a shared one inside the source's own callback
        // would keep the source alive forever.
        LogProcessSource* const current = live_.get();
        // The set is not a QObject, so its context stands in for it: once that is gone, the
        // pointer is null and the set is not touched.
        current->setOnUnexpectedExit([set = this, alive = QPointer<QObject>(&context_), current] {
            // A source the set has let go of may still end on a later turn.
            if (alive && set->live_.get() == current && set->hooks_.liveEnded) set->hooks_.liveEnded();
        });
        QObject::connect(current, &LogProcessSource::isRunningChanged, &context_, [this] { tellCapturing(); });
    }
    tell(Slot::live);
    tellCapturing();
}

// A socket source's own descriptor is closed only by stop(), so a source the set drops is
// stopped first.
template <class Source>
void WindowSourceSet::replaceConnection(std::shared_ptr<Source>& slot, std::shared_ptr<Source> source, Slot which) {
    if (slot == source) return;
    if (auto old = std::exchange(slot, std::move(source))) {
        QObject::disconnect(old.get(), nullptr, &context_, nullptr);
        old->stop();
        retireLater(std::move(old));
    }
    // The signal belongs to the base class SocketSource, which lets one template serve all three
    // connections.
    if (slot) QObject::connect(slot.get(), &SocketSource::isRunningChanged, &context_, [this] { tellCapturing(); });
    tell(which);
    tellCapturing();
}

void WindowSourceSet::setDLT(std::shared_ptr<DLTConnectionSource> source) {
    replaceConnection(dlt_, std::move(source), Slot::dlt);
}

void WindowSourceSet::setAndroid(std::shared_ptr<AndroidLogcatSource> source) {
    replaceConnection(android_, std::move(source), Slot::android);
}

void WindowSourceSet::setRemote(std::shared_ptr<RemoteMacConnectionSource> source) {
    replaceConnection(remote_, std::move(source), Slot::remote);
}

void WindowSourceSet::setFile(std::shared_ptr<FileCaptureController> controller) {
    if (file_ == controller) return;
    if (auto old = std::exchange(file_, std::move(controller))) {
        old->stop();
        retireLater(std::move(old));
    }
    // Capturing is not told here, because isCapturing() does not look at the file slot.
    tell(Slot::file);
}

void WindowSourceSet::setAttached(std::shared_ptr<AttachedInstance> instance) {
    if (attached_ == instance) return;
    if (auto old = std::exchange(attached_, std::move(instance))) {
        QObject::disconnect(old.get(), nullptr, &context_, nullptr);
        retireLater(std::move(old));
    }
    if (attached_) {
        // For an instance, parking or resuming is what can change the answer of isCapturing().
        QObject::connect(attached_.get(), &AttachedInstance::parkedChanged, &context_, [this] { tellCapturing(); });
        QObject::connect(attached_.get(), &AttachedInstance::storeChanged, &context_, [this] {
            if (hooks_.attachedStoreChanged) hooks_.attachedStoreChanged();
        });
    }
    tell(Slot::attached);
    tellCapturing();
}

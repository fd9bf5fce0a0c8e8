#pragma once
// The sources of one main window, at most one of each kind: the live capture, the DLT, Android
// and remote-computer connections, the file import and the followed instance. A source it lets
// go of is stopped and deleted on a later turn of the event loop; each change, and each start or
// stop of a capture, is told through the window's hooks.
#include <functional>
#include <memory>

#include <QObject>

class AndroidLogcatSource;
class AttachedInstance;
class DLTConnectionSource;
class FileCaptureController;
class LogProcessSource;
class RemoteMacConnectionSource;

class WindowSourceSet {
public:
    /// The kinds of source, one place each.
    enum class Slot { live, dlt, android, remote, file, attached };

    /// What the set tells its window. A hook left empty is not called.
    struct Hooks {
        /// The slot holds another source (or none); the old one is let go of already.
        std::function<void(Slot)> changed;
        /// Whether the window captures may differ: a capture started, stopped or parked, or a
        /// capturing source came or went (an import never counts).
        std::function<void()> capturingMayChange;
        /// The live source ended without being asked to, while it is the set's.
        std::function<void()> liveEnded;
        /// The attached instance shows another store.
        std::function<void()> attachedStoreChanged;
    };

    explicit WindowSourceSet(Hooks hooks);
    ~WindowSourceSet();
    WindowSourceSet(const WindowSourceSet&) = delete;
    WindowSourceSet& operator=(const WindowSourceSet&) = delete;

    const std::shared_ptr<LogProcessSource>& live() const { return live_; }
    const std::shared_ptr<DLTConnectionSource>& dlt() const { return dlt_; }
    const std::shared_ptr<AndroidLogcatSource>& android() const { return android_; }
    const std::shared_ptr<RemoteMacConnectionSource>& remote() const { return remote_; }
    const std::shared_ptr<FileCaptureController>& file() const { return file_; }
    const std::shared_ptr<AttachedInstance>& attached() const { return attached_; }

    /// The live source reports its unexpected end for as long as it is the set's.
    void setLive(std::shared_ptr<LogProcessSource> source);
    void setDLT(std::shared_ptr<DLTConnectionSource> source);
    void setAndroid(std::shared_ptr<AndroidLogcatSource> source);
    void setRemote(std::shared_ptr<RemoteMacConnectionSource> source);
    void setFile(std::shared_ptr<FileCaptureController> controller);
    /// The instance's store replacements are told while it is attached.
    void setAttached(std::shared_ptr<AttachedInstance> instance);

    /// The first of the live, remote, DLT, Android and instance captures runs (an import never
    /// counts).
    bool isCapturing() const;
    /// Stops and lets go of the DLT, Android and remote-computer connections.
    void releaseConnections();

private:
    template <class Source>
    void replaceConnection(std::shared_ptr<Source>& slot, std::shared_ptr<Source> source, Slot which);
    void tell(Slot which) const;
    void tellCapturing() const;

    Hooks hooks_;
    /// The context of the sources' connections: letting go of a source, or of the set, cuts them.
    QObject context_;
    std::shared_ptr<LogProcessSource> live_;
    std::shared_ptr<DLTConnectionSource> dlt_;
    std::shared_ptr<AndroidLogcatSource> android_;
    std::shared_ptr<RemoteMacConnectionSource> remote_;
    std::shared_ptr<FileCaptureController> file_;
    std::shared_ptr<AttachedInstance> attached_;
};

#pragma once
// The sources of one main window, at most one of each kind: the live capture, the DLT, Android
// and remote-computer connections, the file import and the followed instance. A source it lets
// go of is stopped and deleted on a later turn of the event loop; each change is told by the
// window model's own signal, and whether the window captures is noted again.
#include <memory>

class AndroidLogcatSource;
class AttachedInstance;
class DLTConnectionSource;
class FileCaptureController;
class LogProcessSource;
class RemoteMacConnectionSource;
class WindowModel;

class WindowSourceSet {
public:
    explicit WindowSourceSet(WindowModel& window);
    ~WindowSourceSet();

    const std::shared_ptr<LogProcessSource>& live() const { return live_; }
    const std::shared_ptr<DLTConnectionSource>& dlt() const { return dlt_; }
    const std::shared_ptr<AndroidLogcatSource>& android() const { return android_; }
    const std::shared_ptr<RemoteMacConnectionSource>& remote() const { return remote_; }
    const std::shared_ptr<FileCaptureController>& file() const { return file_; }
    const std::shared_ptr<AttachedInstance>& attached() const { return attached_; }

    /// The live source reports its unexpected end to the window for as long as it is the window's.
    void setLive(std::shared_ptr<LogProcessSource> source);
    void setDLT(std::shared_ptr<DLTConnectionSource> source);
    void setAndroid(std::shared_ptr<AndroidLogcatSource> source);
    void setRemote(std::shared_ptr<RemoteMacConnectionSource> source);
    void setFile(std::shared_ptr<FileCaptureController> controller);
    /// The window follows the instance's store replacements while it is attached.
    void setAttached(std::shared_ptr<AttachedInstance> instance);

    /// The first of the live, remote, DLT, Android and instance captures runs (an import never
    /// counts).
    bool isCapturing() const;
    /// Stops and lets go of the DLT, Android and remote-computer connections.
    void releaseConnections();

private:
    template <class Source>
    void replaceConnection(std::shared_ptr<Source>& slot, std::shared_ptr<Source> source,
                           void (WindowModel::*changed)());

    WindowModel& window_;
    std::shared_ptr<LogProcessSource> live_;
    std::shared_ptr<DLTConnectionSource> dlt_;
    std::shared_ptr<AndroidLogcatSource> android_;
    std::shared_ptr<RemoteMacConnectionSource> remote_;
    std::shared_ptr<FileCaptureController> file_;
    std::shared_ptr<AttachedInstance> attached_;
};

/*
 * Reads a window's model and turns it into plain values: a title string and three input structs.
 * The public functions all start from the model's log and the kind of its mode, then copy what the
 * sources at hand report. A source pointer is null when that source is absent, so it is tested
 * before use, and the fields that depend on it otherwise keep their defaults. Nothing is cached or
 * changed here, so a caller has to ask again after the model changes.
 */
#include "Window/WindowBars.hpp"

#include "Instances/AttachedInstance.hpp"
#include "LogView/LogStore.hpp"
#include "Platform/Paths.hpp"
#include "Shell/ProductStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Window/WindowModel.hpp"

namespace {

// Translates the tone case by case, not by a cast, so the two enums need not keep their values in
// the same order. A tone without a case of its own becomes idle.
StatusBarInputs::Instance::Tone statusTone(InstanceHeaderText::Tone tone) {
    using Tone = StatusBarInputs::Instance::Tone;
    switch (tone) {
    case InstanceHeaderText::Tone::live: return Tone::live;
    case InstanceHeaderText::Tone::busy: return Tone::busy;
    case InstanceHeaderText::Tone::idle: return Tone::idle;
    case InstanceHeaderText::Tone::trouble: return Tone::trouble;
    }
    return Tone::idle;
}

}  // namespace

// Picks the text for the mode and puts it before the application name. The text stays empty for
// the chooser, for an instance mode with nothing attached and for an empty source name; the
// application name then stands alone.
QString WindowBars::titleFor(const WindowModel& model) {
    const WindowLog& log = model.log();
    const QString app = QStringLiteral("Lumivane");
    const WindowModel::Mode& mode = model.mode();
    std::string shown;
    switch (WindowModes::kindOf(mode)) {
    case WindowMode::chooser: break;
    case WindowMode::live:
        shown = log.activeSource().kind == SourceRef::Kind::mac ? "this computer" : log.activeSource().name;
        break;
    case WindowMode::server: {
        // std::get throws on the wrong alternative. It cannot here, because the case was chosen
        // from the variant's own index.
        const auto& server = std::get<WindowModes::Server>(mode);
        // Host "box" with port 3490 gives "box:3490", and the title reads "box:3490 — Lumivane".
        shown = server.host + ":" + std::to_string(server.port);
        break;
    }
    case WindowMode::remoteMac: {
        const auto& remote = std::get<WindowModes::RemoteMac>(mode);
        shown = remote.host + ":" + std::to_string(remote.port);
        break;
    }
    case WindowMode::android: shown = std::get<WindowModes::Android>(mode).serial; break;
    case WindowMode::instance:
        if (AttachedInstance* attached = log.attached()) shown = attached->headerText().title;
        break;
    case WindowMode::file:
        shown = Paths::baseName(std::get<WindowModes::File>(mode).path, Paths::TrailingSlash::ignored);
        break;
    }
    if (shown.empty()) return app;
    return QString::fromStdString(shown) + QStringLiteral(" — ") + app;
}

ToolbarInputs WindowBars::toolbarInputs(const WindowModel& model) {
    const WindowLog& log = model.log();
    ToolbarInputs in;
    in.mode = WindowModes::kindOf(model.mode());
    in.attached = log.attached() != nullptr;
    in.capturing = log.isCapturing();
    // A file import is left out: with only a file controller present this is false.
    in.hasSource = log.source() || log.dltSource() || log.androidSource() || log.remoteSource() || log.attached();
    return in;
}

SourceBarInputs WindowBars::sourceBarInputs(const WindowModel& model) {
    const WindowLog& log = model.log();
    SourceBarInputs in;
    in.mode = WindowModes::kindOf(model.mode());
    // get_if gives null in the other modes, so host and port are filled for a remote computer
    // only.
    if (const auto* remote = std::get_if<WindowModes::RemoteMac>(&model.mode())) {
        in.host = remote->host;
        in.port = remote->port;
    }
    if (AttachedInstance* attached = log.attached()) in.instanceTitle = attached->headerText().title;
    in.kind = model.product().config().sourceBar;
    in.remoteWatchModel = log.remoteWatchModel() != nullptr;
    if (FileCaptureController* file = log.fileController()) {
        in.fileName = file->fileName();
        in.formatName = file->formatName();
    }
    in.fileAppModel = log.fileAppModel() != nullptr;
    return in;
}

StatusBarInputs WindowBars::statusBarInputs(const WindowModel& model) {
    const WindowLog& log = model.log();
    StatusBarInputs in;
    in.mode = WindowModes::kindOf(model.mode());
    const LogStore& store = log.store();
    in.rowCount = store.rowCount();
    in.totalCount = store.totalCount();
    in.databaseSize = store.databaseSize();
    in.byteLimit = log.storageByteLimit();
    in.readFailure = store.readFailure();
    in.live.activeSource = log.activeSource();
    in.live.offline = log.sourceOffline();
    // Without a live source the running flag, the end reason and the loss texts keep their
    // defaults; the active source and the offline flag above are filled either way.
    if (LogProcessSource* source = log.source()) {
        in.live.running = source->isRunning();
        in.live.endReason = source->endReason();
        if (const auto loss = source->lossWarning()) {
            in.live.lossSummary = loss->summary.toStdString();
            in.live.lossExplanation = loss->explanation.toStdString();
        }
    }
    // Only the connection that belongs to the mode is reported, and none when its source is
    // absent.
    switch (in.mode) {
    case WindowMode::server:
        if (DLTConnectionSource* dlt = log.dltSource())
            in.connection = StatusBarInputs::Connection{dlt->status(), dlt->host(), dlt->port(), dlt->paused()};
        break;
    case WindowMode::android:
        // A device has a serial and no port: the serial takes the place of the host.
        if (AndroidLogcatSource* android = log.androidSource())
            in.connection = StatusBarInputs::Connection{android->status(), android->serial(), std::nullopt,
                                                        android->paused()};
        break;
    case WindowMode::remoteMac:
        if (RemoteMacConnectionSource* remote = log.remoteSource())
            in.connection = StatusBarInputs::Connection{remote->status(), remote->host(), remote->port(),
                                                        remote->paused()};
        break;
    default: break;
    }
    // The instance and the file are filled by their presence, not by the mode.
    if (AttachedInstance* attached = log.attached()) {
        // One copy of the header, so that title, state and tone belong together.
        const InstanceHeaderText header = attached->headerText();
        in.instance = StatusBarInputs::Instance{header.title, header.state, statusTone(header.tone)};
    }
    if (FileCaptureController* file = log.fileController())
        in.file = StatusBarInputs::File{file->error(), file->isRunning(), file->formatName()};
    return in;
}

/*
 * Counts holders and keeps one logind descriptor open while that count is above zero. acquire()
 * sends the request on the step from 0 to 1, the reply handler duplicates the descriptor and
 * passes it to answered(), and release() closes it on the step back to 0. Each acquire() needs its
 * own release(), or the descriptor stays open.
 */
#include "Support/SleepInhibitor.hpp"

#include <fcntl.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include "diagnostics/AppLog.hpp"

namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* path = "/org/freedesktop/login1";
constexpr const char* interface = "org.freedesktop.login1.Manager";

}  // namespace

SleepInhibitor::SleepInhibitor(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

SleepInhibitor::~SleepInhibitor() = default;

SleepInhibitor& SleepInhibitor::system() {
    static auto* inhibitor = new SleepInhibitor;
    return *inhibitor;
}

void SleepInhibitor::acquire() {
    // If the last holder leaves and a new one arrives while a request is out, asking_ holds back a
    // second request and the pending answer serves the new holder.
    if (++holders_ == 1 && !fd_ && !asking_) ask();
}

void SleepInhibitor::release() {
    if (holders_ == 0) return;
    // Without a descriptor only the count drops; answered() looks at it when the reply comes.
    if (--holders_ > 0 || !fd_) return;
    fd_.reset();
    AppLog::lifecycle().info("inhibitor: released, no capture runs");
    Q_EMIT inhibitingChanged(false);
}

void SleepInhibitor::ask() {
    if (!bus_.isConnected()) {
        const QString error = bus_.lastError().isValid() ? bus_.lastError().message() : QString("no connection");
        return unavailable("the system bus cannot be reached (" + error + ")");
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Inhibit");
    call << QString(what) << QString(who) << QString(why) << QString(mode);
    asking_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // Cleared before success or failure is known, so after a refusal the next step from 0 to 1
        // asks again.
        asking_ = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
        if (reply.isError()) return unavailable(reply.error().name() + ": " + reply.error().message());
        // The reply's descriptor is closed with the reply; keep a copy of our own.
        const QDBusUnixFileDescriptor descriptor = reply.value();
        UniqueFd fd(descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1);
        if (!fd) return unavailable("logind answered without a usable descriptor");
        answered(std::move(fd));
    });
}

void SleepInhibitor::answered(UniqueFd fd) {
    // Every holder let go while the request was on its way: closing the copy releases it.
    if (holders_ == 0) return;
    fd_ = std::move(fd);
    AppLog::lifecycle().info("inhibitor: held, the computer stays awake while capturing");
    Q_EMIT inhibitingChanged(true);
}

void SleepInhibitor::unavailable(const QString& error) {
    // Only the log entry is limited to once; later requests still go out.
    if (toldUnavailable_) return;
    toldUnavailable_ = true;
    AppLog::lifecycle().error("inhibitor: logind is not available, so the computer may go idle or to sleep while "
                              "capturing: " +
                              error.toStdString());
}

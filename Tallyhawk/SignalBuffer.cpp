/*
 * Queues signals, sends them in batches and rewrites the file after changes. Signals enter through
 * add(), go out through flush() and come to rest in sendEnded(), which drops or keeps the batch
 * and then joins what arrived meanwhile behind it. `sending_` decides which of the two lists takes
 * a new signal, and changed() decides whether the file is written now or when the deferral ends.
 */
#include "Tallyhawk/SignalBuffer.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/timerfd.h>
#include <unistd.h>

#include "Platform/AtomicFile.hpp"
#include "Platform/Directories.hpp"

void SignalBuffer::List::push(Signal signal) {
    // Encoded first, since the next line moves the signal away.
    json.push_back(Json::dump(signal.toJson()));
    items.push_back(std::move(signal));
}

void SignalBuffer::List::trim() {
    while (items.size() > maxSignalCap) {
        // Both queues lose their front together, so that each text stays beside its signal; the
        // oldest go first.
        items.pop_front();
        json.pop_front();
    }
}

void SignalBuffer::List::clear() {
    items.clear();
    json.clear();
}

void SignalBuffer::List::append(List&& other) {
    for (auto& item : other.items) items.push_back(std::move(item));
    for (auto& text : other.json) json.push_back(std::move(text));
    other.clear();
}

SignalBuffer::SignalBuffer(std::string directory) : directory_(std::move(directory)) { loadPersisted(); }

void SignalBuffer::loadPersisted() {
    const std::string path = signalsFilePath();
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    List loaded;
    auto json = Json::parse(text.str());
    bool ok = json && json->is_array();
    if (ok) {
        for (const auto& item : *json) {
            auto signal = Signal::fromJson(item);
            if (!signal) {
                // One signal that does not decode condemns the whole file, and `signals_` stays
                // empty because it is only assigned after the loop.
                ok = false;
                break;
            }
            loaded.push(std::move(*signal));
        }
    }
    if (!ok) {
        ::unlink(path.c_str());  // its signals cannot be saved; the next run starts clean
        return;
    }
    signals_ = std::move(loaded);
    signals_.trim();
}

void SignalBuffer::configure(std::string appId, std::shared_ptr<SignalTransport> transport) {
    appId_ = std::move(appId);
    transport_ = std::move(transport);
}

void SignalBuffer::add(Signal signal) {
    // The batch in flight must stay alone in `signals_`, because sendEnded() clears that list as a
    // whole.
    if (sending_) {
        pending_.push(std::move(signal));
        pending_.trim();
    } else {
        signals_.push(std::move(signal));
        signals_.trim();
    }
    changed();
    if (!sending_ && signals_.size() >= flushThreshold) flush();
}

void SignalBuffer::flush() {
    if (signals_.empty() || sending_ || !isConfigured()) return;
    if (uploadAllowed_ && !uploadAllowed_()) return;
    sending_ = true;
    // A copy goes out while the originals stay listed, so they remain in the file and can be sent
    // again after an error.
    std::vector<Signal> batch(signals_.items.begin(), signals_.items.end());
    transport_->send(*appId_, batch, [this](SendOutcome outcome) { sendEnded(outcome); });
}

void SignalBuffer::sendEnded(SendOutcome outcome) {
    const bool done = outcome == SendOutcome::sent || outcome == SendOutcome::rejected;
    // `signals_` still holds the batch (or nothing, when the buffer was cleared meanwhile).
    if (done) signals_.clear();
    signals_.append(std::move(pending_));
    // After an error the kept batch counts too: 990 kept and 30 new make 1020, and the oldest 20
    // go.
    signals_.trim();
    sending_ = false;
    changed();
    if (timerWaitsForSend_) {
        timerWaitsForSend_ = false;
        armTimer();
    }
    // Only after a finished batch; after an error the next attempt waits for a new signal or the
    // timer, instead of repeating at once.
    if (done && signals_.size() >= flushThreshold) flush();
}

void SignalBuffer::startFlushTimer(std::chrono::milliseconds interval) {
    interval_ = interval;
    timerWaitsForSend_ = false;
    // Non-blocking, so that timerFired() can be called at any time and returns at once when
    // nothing is due.
    if (!timerFd_) timerFd_.reset(::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    armTimer();
}

void SignalBuffer::armTimer() {
    if (!timerFd_) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(interval_).count();
    // The interval part stays zero, so the timer fires once and has to be armed again for each
    // tick.
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // A zero time would disarm the timer instead of firing at once.
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    ::timerfd_settime(timerFd_.get(), 0, &spec, nullptr);
}

void SignalBuffer::timerFired() {
    uint64_t expirations = 0;
    if (!timerFd_ || ::read(timerFd_.get(), &expirations, sizeof expirations) != sizeof expirations) return;
    flush();
    // The next tick counts from the end of this flush.
    if (sending_) timerWaitsForSend_ = true;
    else armTimer();
}

void SignalBuffer::clear() {
    // `sending_` is left as it is: the outcome of a batch in flight still arrives and ends the
    // send.
    signals_.clear();
    pending_.clear();
    changed();
}

void SignalBuffer::changed() {
    if (deferred_ > 0) dirty_ = true;
    else persist();
}

bool SignalBuffer::endDeferredPersist() {
    // Deferrals nest: with two open, the first end only counts down and reports true, and the
    // second writes.
    if (deferred_ > 0 && --deferred_ > 0) return true;
    if (!dirty_) return true;
    dirty_ = false;
    return persist();
}

bool SignalBuffer::persist() {
    const std::string path = signalsFilePath();
    // A file that is already gone counts as deleted.
    if (signals_.empty() && pending_.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    // Two brackets, then each text with a comma: texts of 100 and 120 bytes reserve 224, one more
    // than needed.
    size_t bytes = 2;
    for (const List* list : {&signals_, &pending_})
        for (const auto& json : list->json) bytes += json.size() + 1;
    std::string text;
    text.reserve(bytes);
    text += '[';
    for (const List* list : {&signals_, &pending_})
        for (const auto& json : list->json) {
            // Longer than the opening bracket means that an element precedes this one, in either
            // list.
            if (text.size() > 1) text += ',';
            text += json;
        }
    text += ']';
    if (!Directories::ensurePrivateDirectory(directory_)) return false;
    return AtomicFile::write(path, text).has_value();
}

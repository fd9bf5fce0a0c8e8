/*
 * Records each operation that starts and hands its caller a handle that shares one flag with the
 * record. While the handle lives the flag is true; its destructor clears it. The test later names
 * an operation by its start index, and the reply is posted to that operation's executor, where the
 * flag is read again just before the callback runs. lock_ guards the records and the test's
 * settings, and callbacks run without it.
 */
#include "Support/FakeDnsSd.hpp"

#include <atomic>

namespace TestSupport {

// Owns no operation, only a share of its flag, so the record can outlive the handle and still tell
// that it is gone.
class FakeDnsSd::FakeHandle final : public DnsSd::Handle {
public:
    explicit FakeHandle(std::shared_ptr<std::atomic<bool>> live) : live_(std::move(live)) {}
    ~FakeHandle() override { *live_ = false; }

private:
    std::shared_ptr<std::atomic<bool>> live_;
};

namespace {

// The flag is read when the posted task runs, not when it is posted: a handle dropped in between
// silences a reply that is already queued.
template <class F>
void deliver(const asio::any_io_executor& executor, const std::shared_ptr<std::atomic<bool>>& live, F fn) {
    asio::post(executor, [live, fn = std::move(fn)]() mutable {
        if (*live) fn();
    });
}

}  // namespace

std::optional<DnsSd::Error> FakeDnsSd::takeStartFailure() {
    std::lock_guard guard(lock_);
    if (!startFailure_) return std::nullopt;
    // The exchange clears the code as it is read, so one failNextStart() fails one start,
    // whichever kind comes next.
    const int code = *std::exchange(startFailure_, std::nullopt);
    return error(code);
}

DnsSd::Started FakeDnsSd::handleFor(const Operation& operation) { return std::make_unique<FakeHandle>(operation.live); }

template <class Kind>
DnsSd::Started FakeDnsSd::start(std::vector<Kind>& started, Kind operation) {
    // This call takes and releases lock_ itself, so it has to come before the guard below. A
    // failed start is not recorded, and so uses up no index.
    if (auto failure = takeStartFailure()) return std::unexpected(*failure);
    std::lock_guard guard(lock_);
    started.push_back(std::move(operation));
    return handleFor(started.back());
}

// Returns a copy, so the caller can work without lock_ while later starts grow the vector. The
// copy shares the live flag with the record. An index that never started throws std::out_of_range.
template <class Kind>
Kind FakeDnsSd::copyOf(const std::vector<Kind>& started, size_t index) const {
    std::lock_guard guard(lock_);
    return started.at(index);
}

DnsSd::Started FakeDnsSd::browse(const BrowseRequest& request, asio::any_io_executor executor,
                                 std::function<void(const BrowseReply&)> onReply) {
    return start(browses_, Browse{{std::move(executor)}, request, std::move(onReply)});
}

DnsSd::Started FakeDnsSd::resolve(const ResolveRequest& request, asio::any_io_executor executor,
                                  std::function<void(const ResolveReply&)> onReply) {
    // Copies of r share its live flag, so the handle made from the stored copy also governs the
    // reply posted below.
    const Resolve r{{std::move(executor)}, request};
    auto started = start(resolves_, r);
    // Without a handle nothing would ever clear r.live, and an answer would reach a caller whose
    // start had failed.
    if (!started) return started;
    // The function is copied out under lock_ and called after its release, so it may itself use
    // this fake.
    const auto answer = [this] {
        std::lock_guard guard(lock_);
        return answer_;
    }();
    if (answer) {
        if (auto reply = answer(request)) {
            deliver(r.executor, r.live, [onReply, reply = *reply] { onReply(reply); });
        }
    }
    return started;
}

DnsSd::Started FakeDnsSd::publish(const PublishRequest& request, asio::any_io_executor executor, PublishEvents events) {
    return start(publications_, Publication{{std::move(executor)}, request, std::move(events)});
}

void FakeDnsSd::failNextStart(int code) {
    std::lock_guard guard(lock_);
    startFailure_ = code;
}

void FakeDnsSd::answerResolves(std::function<std::optional<ResolveReply>(const ResolveRequest&)> answer) {
    std::lock_guard guard(lock_);
    answer_ = std::move(answer);
}

size_t FakeDnsSd::browseCount() const {
    std::lock_guard guard(lock_);
    return browses_.size();
}

DnsSd::BrowseRequest FakeDnsSd::browseRequest(size_t index) const { return copyOf(browses_, index).request; }

bool FakeDnsSd::browseRunning(size_t index) const { return *copyOf(browses_, index).live; }

void FakeDnsSd::reply(size_t browse, const std::vector<BrowseReply>& replies) {
    const Browse b = copyOf(browses_, browse);
    // One turn of the executor, as a batch that the daemon sent together arrives.
    deliver(b.executor, b.live, [onReply = b.onReply, live = b.live, replies] {
        for (const auto& r : replies) {
            // A callback may drop the handle in the middle of a batch: if the first of three
            // replies does, the other two are not delivered.
            if (!*live) return;
            onReply(r);
        }
    });
}

std::vector<DnsSd::ResolveRequest> FakeDnsSd::resolveRequests() const {
    std::lock_guard guard(lock_);
    std::vector<ResolveRequest> out;
    for (const auto& r : resolves_) out.push_back(r.request);
    return out;
}

size_t FakeDnsSd::runningResolves() const {
    std::lock_guard guard(lock_);
    size_t n = 0;
    for (const auto& r : resolves_) n += *r.live ? 1 : 0;
    return n;
}

size_t FakeDnsSd::publicationCount() const {
    std::lock_guard guard(lock_);
    return publications_.size();
}

DnsSd::PublishRequest FakeDnsSd::publication(size_t index) const { return copyOf(publications_, index).request; }

bool FakeDnsSd::publicationRunning(size_t index) const { return *copyOf(publications_, index).live; }

void FakeDnsSd::established(size_t publication, const std::string& name) {
    const Publication p = copyOf(publications_, publication);
    deliver(p.executor, p.live, [added = p.events.added, name] {
        if (added) added(name);
    });
}

void FakeDnsSd::failed(size_t publication, int code) {
    const Publication p = copyOf(publications_, publication);
    deliver(p.executor, p.live, [failed = p.events.failed, e = error(code)] {
        if (failed) failed(e);
    });
}

}  // namespace TestSupport

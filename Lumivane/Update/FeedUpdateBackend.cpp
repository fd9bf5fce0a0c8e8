/*
 * Looks for a newer release in a signed feed, by timer or on request, and tells the delegate and
 * the prompter what came of it. startCheck() fetches the feed and its signature through
 * UtilityPool, and GuiActor brings the answers back to finish(), which verifies, parses and picks
 * an item, in that order. checking_ lets one check run at a time: startCheck() sets it and stops
 * the timer, finish() clears it and arms the timer again.
 */
#include "Update/FeedUpdateBackend.hpp"

#include <algorithm>

#include <QUrl>

#include "Platform/Https.hpp"
#include "Platform/MainActor.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Settings.hpp"
#include "Support/UrlOpener.hpp"
#include "Update/FeedSignature.hpp"
#include "Update/UpdatePrompter.hpp"
#include "diagnostics/AppLog.hpp"

namespace {

struct Fetched {
    std::string failure;  // empty when both answers arrived
    std::string feed;
    std::string signature;
};

// An empty result means success, which is what fetchBoth() tests for. Any status but 200 counts as
// a failure, other 2xx codes included.
std::string describe(const Https::Result& result, const std::string& what) {
    if (!result) {
        switch (result.error().kind) {
        case Https::Error::Kind::timeout:
            return "the " + what + " did not arrive within " +
                   std::to_string(FeedUpdateBackend::requestTimeout.count()) + " s";
        case Https::Error::Kind::tooLarge: return "the " + what + " is larger than 1 MiB";
        case Https::Error::Kind::invalidRequest: return "the " + what + " address is not an https address";
        case Https::Error::Kind::network: return "the " + what + " could not be fetched: " + result.error().text;
        }
    }
    if (result->status != 200)
        return "the " + what + " was answered with HTTP status " + std::to_string(result->status);
    return {};
}

Fetched fetchBoth(const Https::Request& feedRequest) {
    Fetched out;
    auto feed = Https::send(feedRequest);
    // A failed feed ends the fetch here, and the signature is not requested.
    if (out.failure = describe(feed, "feed"); !out.failure.empty()) return out;
    // The copy carries over the timeout, the size cap and the CA file, so the limits apply to each
    // answer separately.
    Https::Request signatureRequest = feedRequest;
    signatureRequest.url += ".sig";
    auto signature = Https::send(signatureRequest);
    if (out.failure = describe(signature, "feed's signature"); !out.failure.empty()) return out;
    out.feed = std::move(feed->body);
    out.signature = std::move(signature->body);
    return out;
}

asio::awaitable<Fetched> fetch(Https::Request request) {
    auto work = [request = std::move(request)] { return fetchBoth(request); };
    co_return co_await UtilityPool::offload(std::move(work));
}

}  // namespace

// available_ is worked out from configuration_, not from the parameter, which has been moved from
// by then. Members are initialised in the order the class declares them, so configuration_ must be
// declared before available_.
FeedUpdateBackend::FeedUpdateBackend(Configuration configuration, bool start, UpdateBackendDelegate& delegate,
                                     Settings& settings, Timekeeper& clock, UpdatePrompter& prompter, UrlOpener& opener,
                                     QObject* parent)
    : UpdateBackend(parent),
      configuration_(std::move(configuration)),
      started_(start),
      available_(!configuration_.feedUrl.empty() && FeedSignature::decodeSignerKey(configuration_.signerKey)),
      delegate_(delegate),
      settings_(settings),
      clock_(clock),
      prompter_(prompter),
      opener_(opener) {
    // A missing address or key turns updates off silently; only a key that is present but cannot
    // be decoded is logged.
    if (!configuration_.feedUrl.empty() && !configuration_.signerKey.empty() && !available_)
        AppLog::lifecycle().error("Updates are off: the build's signer key is not a Base64 Ed25519 public key");
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &FeedUpdateBackend::runSchedule);
    if (started_ && available_) {
        nextDue_ = clock_.now() + firstCheckDelay;
        armTimer();
    }
}

bool FeedUpdateBackend::canCheckForUpdates() const { return started_ && available_ && !checking_; }

bool FeedUpdateBackend::automaticallyChecksForUpdates() const { return settings_.boolValue(automaticChecksKey, true); }

void FeedUpdateBackend::setAutomaticallyChecksForUpdates(bool on) {
    settings_.setBool(automaticChecksKey, on);
    // Starts a check at once when one is overdue, otherwise just arms the timer. Switching off
    // needs no step here, because runSchedule() reads the setting at each wake.
    if (on && started_ && available_) runSchedule();
}

void FeedUpdateBackend::checkForUpdates() {
    // A request made during a scheduled check is dropped, and that check still reports as a
    // scheduled one.
    if (!canCheckForUpdates()) return;
    startCheck(true);
}

void FeedUpdateBackend::runSchedule() {
    if (!started_ || !available_) return;
    // A check under way arms the timer again when it ends.
    if (checking_) return;
    if (automaticallyChecksForUpdates() && clock_.now() >= nextDue_) return startCheck(false);
    armTimer();
}

void FeedUpdateBackend::armTimer() {
    // QTimer's clock stops while the machine sleeps and the clock seam's does not: waking at
    // least hourly keeps a daily check from slipping by the time spent asleep. A check that is
    // due while automatic checks are off waits the hour too (switching them on looks at once).
    using namespace std::chrono;
    const auto remaining = duration_cast<milliseconds>(nextDue_ - clock_.now());
    const milliseconds hour = hours(1);
    // With 150 minutes to go the timer fires after 60, 60 and 30 minutes, and runSchedule()
    // compares the clock each time.
    timer_.start(remaining <= milliseconds(0) ? hour : std::min(remaining, hour));
}

void FeedUpdateBackend::startCheck(bool userInitiated) {
    // Set before the signal, so a slot that calls canCheckForUpdates() already sees false.
    checking_ = true;
    timer_.stop();
    Q_EMIT canCheckForUpdatesChanged(false);
    Https::Request request;
    request.url = configuration_.feedUrl;
    request.timeout = requestTimeout;
    request.maxResponseBytes = maxResponseBytes;
    request.caFile = configuration_.caFile;
    auto onFetched = [userInitiated](FeedUpdateBackend* self, Fetched fetched) {
        self->finish(userInitiated, std::move(fetched.failure), std::move(fetched.feed), std::move(fetched.signature));
    };
    GuiActor::deliver(this, fetch(std::move(request)), std::move(onFetched));
}

void FeedUpdateBackend::finish(bool userInitiated, std::string failure, std::string feed, std::string signature) {
    checking_ = false;
    // Counted from the end of the check and set for failures too, so a failed check waits the full
    // interval. Doing this ahead of the early returns below keeps the schedule going whatever the
    // outcome.
    nextDue_ = clock_.now() + checkInterval;
    armTimer();
    Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
    if (!failure.empty()) return fail(userInitiated, failure);
    // Nothing of the feed is read before its signature holds.
    if (!FeedSignature::verify(feed, signature, configuration_.signerKey))
        return fail(userInitiated, "the feed's signature is not valid");
    auto items = UpdateFeed::parse(feed);
    if (!items) return fail(userInitiated, "the feed cannot be read: " + items.error().text);
    const auto item = UpdateFeed::newest(*items, configuration_.currentVersion, delegate_.allowedChannels());
    // A scheduled check that finds nothing tells only the delegate; the user sees a message only
    // after asking.
    if (!item) {
        delegate_.foundNoUpdate(upToDateDescription);
        if (userInitiated) prompter_.tellUpToDate(configuration_.productName, configuration_.displayVersion);
        return;
    }
    delegate_.foundValidUpdate(*item);
    // The page address is copied into the callback because item ends with this function. The
    // opener is held by reference and must outlive the prompt.
    prompter_.offerUpdate(configuration_.productName, *item,
                          [&opener = opener_, page = item->page] { opener.open(QUrl(QString::fromStdString(page))); });
}

// Every failure is logged, but a scheduled check does not interrupt the user with it.
void FeedUpdateBackend::fail(bool userInitiated, const std::string& reason) {
    AppLog::lifecycle().error("Update check failed: " + reason);
    if (userInitiated) prompter_.tellFailure(reason);
}

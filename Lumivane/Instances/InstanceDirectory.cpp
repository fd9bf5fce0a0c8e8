/*
 * Keeps the list of instances the windows show, fed by known addresses and by the search. The
 * first watch() loads the keys, adds a line for each address and starts the search; the last
 * unwatch() stops all of it and empties the list. Each entry shares its origin with a line in
 * InstanceLines, which asks for keys and reports statuses and failures through callbacks. Changes
 * are made on a copy of the entries and published by setEntries, which signals only when something
 * differs. addLine and dropLine keep entries and lines in step.
 */
#include "Instances/InstanceDirectory.hpp"

#include "Platform/WallClock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <QProcessEnvironment>

#include "Instances/InstanceClientConnection.hpp"
#include "Instances/InstanceLines.hpp"
#include "Instances/InstanceLogText.hpp"
#include "Instances/InstanceSearchLoop.hpp"
#include "Instances/InstanceUnlocking.hpp"
#include "Platform/Json.hpp"
#include "Support/Observed.hpp"
#include "Support/Settings.hpp"
#include "diagnostics/AppLog.hpp"
#include "instance/LocalInstances.hpp"

namespace {

using Kind = InstanceDirectory::Link::Kind;

const SystemLog::Logger& log() { return AppLog::instance(); }

/// What a line does once its failure is on the entry: a locked instance waits for a new key, an
/// incompatible one is left alone, any other is tried again.
InstanceLines::AfterFailure afterFailure(const std::optional<InstanceDirectory::Entry>& entry) {
    if (entry && entry->link.kind == Kind::locked) return InstanceLines::AfterFailure::awaitKey;
    if (entry && entry->link.kind == Kind::incompatible) return InstanceLines::AfterFailure::end;
    // An entry that is already gone also gives retry, as there is no link left to judge by.
    return InstanceLines::AfterFailure::retry;
}

/// Whole seconds since 1970, the date first clamped to years 1 to 4000 (what the row texts show).
long long wholeSeconds(double date) {
    constexpr double distantPast = -62135769600.0;
    constexpr double distantFuture = 64092211200.0;
    // NaN would pass through the clamp, and converting it to an integer is undefined, so it
    // becomes 0, the start of 1970. The clamp does the same service for infinities and dates too
    // large for the integer.
    if (std::isnan(date)) date = 0;
    return static_cast<long long>(std::trunc(std::clamp(date, distantPast, distantFuture)));
}

}  // namespace

InstanceDirectory::Setup InstanceDirectory::Setup::standard() {
    // InstanceKey::fileURL takes a plain map, so the process environment is copied into one to
    // work out where the key file is.
    std::map<std::string, std::string> environment;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const auto& name : system.keys()) environment[name.toStdString()] = system.value(name).toStdString();
    Setup setup;
    setup.options = InstanceLaunchOptions::fromProcess();
    setup.keyFile = InstanceKey::fileURL(environment);
    setup.keychain = InstanceKeychain(std::string(AppLog::subsystem) + ".instance-key");
    setup.settings = &Settings::shared();
    setup.searcher = [](bool network) { return LocalInstances::search(network); };
    setup.connector = &InstanceClientConnection::connect<Connection>;
    setup.timekeeper = &Timekeeper::boot();
    setup.now = &wallNow;
    return setup;
}

// A searcher, connector, timekeeper or clock left empty in the setup falls back to the one
// standard() uses. Settings may stay null: saved addresses then read as none, and nothing is
// written.
InstanceDirectory::InstanceDirectory(Setup setup, QObject* parent)
    : QObject(parent),
      options_(std::move(setup.options)),
      keyFile_(std::move(setup.keyFile)),
      settings_(setup.settings),
      connector_(setup.connector ? std::move(setup.connector)
                                 : Connector(&InstanceClientConnection::connect<Connection>)),
      timekeeper_(setup.timekeeper ? *setup.timekeeper : Timekeeper::boot()),
      now_(setup.now ? std::move(setup.now) : WallClock(&wallNow)),
      self_(std::make_shared<InstanceDirectory*>(this)) {
    if (!setup.searcher) setup.searcher = [](bool network) { return LocalInstances::search(network); };
    searchLoop_ = std::make_unique<InstanceSearchLoop>(std::move(setup.searcher), timekeeper_);
    unlocking_ = std::make_unique<InstanceUnlocking>(std::move(setup.keychain));
    InstanceLines::Directory reports;
    reports.keysToTry = [this] { return keysToTry(); };
    reports.keysAccepted = [this] { return keysAccepted(); };
    // Timeout and pacing are handed over as calls, not values, so each time a line asks it gets
    // the fields as they are then.
    reports.timeout = [this] { return timeout_; };
    reports.pacing = [this] { return InstanceLines::Pacing{poll, retry, patience}; };
    reports.status = [this](const InstanceStatus& status, const InstanceOrigin& origin, bool thisMac) {
        applyStatus(status, origin, thisMac);
    };
    // The order matters: afterFailure reads the link that applyFailure has just written. A wrong
    // key, for example, sets the link to locked, and the line is then told to await a key.
    reports.failure = [this](const InstanceOrigin& origin, const InstanceError& error) {
        applyFailure(origin, error);
        return afterFailure(entry(origin));
    };
    lines_ = std::make_unique<InstanceLines>(std::move(reports), connector_, timekeeper_);
    // Assigned directly, not through setSearchesNetwork, which would signal and write the same
    // value back.
    if (settings_) searchesNetwork_ = settings_->boolValue(networkKey, false);
}

InstanceDirectory::~InstanceDirectory() {
    self_.reset();  // tasks that wake up later find the directory gone
    // The search and the lines end before the fields they report to.
    searchLoop_.reset();
    lines_.reset();
}

InstanceDirectory& InstanceDirectory::shared() {
    // Never deleted, so the destructor does not run for this instance at exit.
    static auto* const directory = new InstanceDirectory(Setup::standard());
    return *directory;
}

bool InstanceDirectory::isConnected(const InstanceOrigin& origin) const {
    const auto* line = lines_->find(origin);
    return line && line->client != nullptr;
}

bool InstanceDirectory::hasLine(const InstanceOrigin& origin) const { return lines_->contains(origin); }

const std::vector<InstanceKeychain::Stored>& InstanceDirectory::otherKeys() const { return unlocking_->otherKeys(); }

int InstanceDirectory::keysAccepted() const { return unlocking_->accepted(); }

InstanceKeychain& InstanceDirectory::keychain() { return unlocking_->keychain(); }

// MARK: observed fields

void InstanceDirectory::setEntries(std::vector<Entry> entries) {
    if (Observed::assign(entries_, std::move(entries))) Q_EMIT entriesChanged();
}

void InstanceDirectory::setSearch(Search value, std::string problem) {
    // Both values are assigned before the one signal, so a listener sees state and problem
    // together. The problem's assignment stands left of the || because on the right it would be
    // skipped whenever the state had changed.
    const bool changed = Observed::assign(search_, value);
    if (Observed::assign(searchProblem_, std::move(problem)) || changed) Q_EMIT searchChanged();
}

void InstanceDirectory::setOwnKey(OwnKey value) {
    if (Observed::assign(ownKey_, value)) Q_EMIT ownKeyChanged();
}

// The pointer leads into entries_ and must not be used after setEntries, which may replace the
// vector's storage.
InstanceDirectory::Entry* InstanceDirectory::findEntry(const InstanceOrigin& origin) {
    const auto it = std::ranges::find(entries_, origin, &Entry::id);
    return it == entries_.end() ? nullptr : &*it;
}

std::optional<InstanceDirectory::Entry> InstanceDirectory::entry(const InstanceOrigin& origin) const {
    const auto it = std::ranges::find(entries_, origin, &Entry::id);
    if (it == entries_.end()) return std::nullopt;
    return *it;
}

// MARK: watchers, addresses, keys, order

void InstanceDirectory::watch() {
    // A disabled directory counts no watchers here, and unwatch() skips it likewise, so the count
    // stays 0.
    if (!options_.enabled) return;
    // Only the step from 0 to 1 opens the list; a second window just raises the count, and needs
    // its own unwatch().
    if (watchers_++ > 0) return;
    // Keys come before lines, because a line asks for them to connect. The call to keysToTry()
    // after this is made for its side effect: it settles the state of the own key even when there
    // is no address to try.
    unlocking_->loadStored();
    (void)keysToTry();
    auto addresses = loadAddresses();
    // An address that is both saved and given at launch gets one line, as addLine skips an origin
    // it already has.
    addresses.insert(addresses.end(), options_.addresses.begin(), options_.addresses.end());
    for (const auto& address : addresses) addLine(InstanceOrigin::address(address), address.endpoint());
    startSearch();
}

void InstanceDirectory::unwatch() {
    if (!options_.enabled || watchers_ == 0) return;
    if (--watchers_ > 0) return;
    // The search stops first, so that no update can add lines while the list is being emptied. The
    // lines are then cleared together and the entries replaced once, which gives one
    // entriesChanged instead of one for each entry.
    searchLoop_->stop();
    setSearch(Search::off);
    lines_->clear();
    setEntries({});
    log().info("instances: list closed");
}

std::vector<InstanceAddress> InstanceDirectory::loadAddresses() const {
    if (!settings_) return {};
    const auto text = settings_->text(addressesKey, "");
    const auto json = Json::parse(text);
    if (!json || !json->is_array()) return {};
    std::vector<InstanceAddress> list;
    const auto decoded = Json::decode([&] {
        for (const auto& element : *json) list.push_back(InstanceAddress::fromJson(element));
        return true;
    });
    // If decoding fails, the elements read before the failure are dropped as well: the list is
    // whole or empty.
    if (!decoded) return {};
    return list;
}

void InstanceDirectory::saveAddresses(const std::vector<InstanceAddress>& list) {
    if (!settings_) return;
    auto array = Json::Value::array();
    for (const auto& address : list) array.push_back(address.toJson());
    settings_->setText(addressesKey, Json::dump(array));
}

// Puts the own key first, without a machine name, then the stored keys of other computers with
// theirs. The key file is read at every call, so a key that appears or changes is picked up at the
// next attempt. The call also updates ownKey_ and its problem text, and can therefore emit
// ownKeyChanged.
std::vector<std::pair<InstanceKey, std::optional<std::string>>> InstanceDirectory::keysToTry() {
    std::vector<std::pair<InstanceKey, std::optional<std::string>>> keys;
    const auto own = InstanceKey::load(keyFile_);
    // Before the change is told, so that whoever reads it on ownKeyChanged finds the reason.
    ownKeyProblem_ = !own && own.error().kind == InstanceError::Kind::keyFile ? own.error().text : std::string();
    if (own) {
        setOwnKey(OwnKey::present);
        keys.emplace_back(*own, std::nullopt);
    } else {
        // Having no key is a normal state and counts as missing; any other error counts as
        // unreadable.
        setOwnKey(own.error().kind == InstanceError::Kind::noKey ? OwnKey::missing : OwnKey::unreadable);
    }
    for (const auto& stored : unlocking_->otherKeys()) keys.emplace_back(stored.key, stored.machine);
    return keys;
}

void InstanceDirectory::sortEntries() {
    auto sorted = entries_;
    sortInPlace(sorted);
    setEntries(std::move(sorted));
}

// Entries with a status come first, then those of this computer, then by machine name, earlier
// start and finally the origin's text. Two entries without a status compare with equal empty
// machines and equal infinite starts, so only thisMac and the text can part them. The start must
// not be NaN here, since a sort needs a consistent order.
void InstanceDirectory::sortInPlace(std::vector<Entry>& entries) {
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        const bool aStatus = a.status.has_value(), bStatus = b.status.has_value();
        if (aStatus != bStatus) return aStatus;
        if (a.thisMac != b.thisMac) return a.thisMac;
        // The references below need a string that outlives the expression they are bound in.
        static const std::string none;
        const std::string& aMachine = aStatus ? a.status->machine : none;
        const std::string& bMachine = bStatus ? b.status->machine : none;
        if (aMachine != bMachine) return aMachine < bMachine;
        const double aStart = aStatus ? a.status->startedAt : -std::numeric_limits<double>::infinity();
        const double bStart = bStatus ? b.status->startedAt : -std::numeric_limits<double>::infinity();
        if (aStart != bStart) return aStart < bStart;
        return a.id.logText() < b.id.logText();
    });
}

// MARK: search

void InstanceDirectory::startSearch() {
    // With the search switched off by the options, entries come from addresses alone.
    if (!options_.search) {
        setSearch(Search::off);
        return;
    }
    // A refusal or a missing avahi-daemon stays told until the search reports otherwise.
    if (search_ != Search::notPermitted && search_ != Search::unavailable) setSearch(Search::looking);
    log().info(std::string("instances: search started scope=") + (searchesNetwork_ ? "network" : "loopback"));
    searchLoop_->start(searchesNetwork_, retry,
                       [this](const InstanceSearchUpdate& update) { applySearchUpdate(update); });
}

// Each update is taken as the full list of what is found, not as a difference. Found entries
// missing from it are dropped and new names are added, while those still present keep their line.
// A refused search leaves the list empty, so every found entry goes; entries made from addresses
// are not touched.
void InstanceDirectory::applySearchUpdate(const InstanceSearchUpdate& update) {
    const Search before = search_;
    std::vector<DiscoveredInstance> listed;
    if (update.kind == InstanceSearchUpdate::Kind::notPermitted) {
        setSearch(Search::notPermitted);
    } else {
        // Without avahi-daemon the instances recorded on this computer are still listed.
        // A window says it in words, not by Avahi's number.
        if (update.kind == InstanceSearchUpdate::Kind::unavailable)
            setSearch(Search::unavailable, update.words.empty() ? update.reason : update.words);
        else setSearch(Search::running);
        // What lies beyond the first searchLimit instances is ignored, so an entry that slides
        // past the limit counts as gone.
        listed.assign(update.instances.begin(), update.instances.begin() + static_cast<ptrdiff_t>(std::min(
                                                                               update.instances.size(), searchLimit)));
    }
    if (search_ != before) log().info(std::string("instances: search state=") + std::string(caseName(search_)));
    std::set<std::string> names;
    for (const auto& instance : listed) names.insert(instance.name);
    // Collected first and dropped afterwards, because dropLine replaces entries_ and would upset a
    // loop still running over it.
    std::vector<InstanceOrigin> gone;
    for (const auto& entry : entries_)
        if (const auto* name = entry.id.foundName(); name && !names.contains(*name)) gone.push_back(entry.id);
    for (const auto& origin : gone) dropLine(origin);
    for (const auto& instance : listed) addLine(InstanceOrigin::found(instance.name), instance.endpoint);
}

// Found entries belong to the scope searched before, so they are dropped and must be found again.
// Entries made from addresses keep their lines and connections.
void InstanceDirectory::restartSearch() {
    searchLoop_->stop();
    std::vector<InstanceOrigin> found;
    for (const auto& entry : entries_)
        if (entry.id.isFound()) found.push_back(entry.id);
    for (const auto& origin : found) dropLine(origin);
    startSearch();
}

void InstanceDirectory::setSearchesNetwork(bool value) {
    if (value == searchesNetwork_) return;
    searchesNetwork_ = value;
    Q_EMIT searchesNetworkChanged();
    if (settings_) settings_->setBool(networkKey, value);
    // Without a watcher the choice is only kept and saved; the next watch() searches with it.
    if (watchers_ > 0) restartSearch();
}

// MARK: lines

void InstanceDirectory::addLine(const InstanceOrigin& origin, const InstanceEndpoint& endpoint) {
    // An origin that already has a line keeps it, even when the endpoint passed now is a different
    // one.
    if (lines_->contains(origin)) return;
    auto entries = entries_;
    Entry entry;
    entry.id = origin;
    entries.push_back(std::move(entry));
    sortInPlace(entries);
    setEntries(std::move(entries));
    log().info("instances: listed " + origin.logText());
    // Comes after the entry is published: applyStatus and applyFailure ignore an origin without an
    // entry, so an early report would be lost.
    lines_->add(origin, endpoint);
}

void InstanceDirectory::dropLine(const InstanceOrigin& origin) {
    // No line means no entry to remove either, since the two are added together.
    if (!lines_->drop(origin)) return;
    auto entries = entries_;
    std::erase_if(entries, [&](const Entry& e) { return e.id == origin; });
    setEntries(std::move(entries));
    log().info("instances: gone " + origin.logText());
}

void InstanceDirectory::applyStatus(const InstanceStatus& status, const InstanceOrigin& origin, bool thisMac) {
    Entry* current = findEntry(origin);
    if (!current) return;
    // A copy, because setEntries below may leave the pointer dangling and the old link and status
    // are still needed for the log.
    const Entry old = *current;
    Entry updated = old;
    updated.status = status;
    updated.link = Link::connected();
    updated.thisMac = thisMac;
    // An unchanged status ends here, without a signal or a log line.
    if (updated == old) return;
    auto entries = entries_;
    *std::ranges::find(entries, origin, &Entry::id) = updated;
    if (!old.status) sortInPlace(entries);  // the first status moves an entry; later ones do not
    setEntries(std::move(entries));
    // Logged on a new connection, a first status or a change of capturing. A status that differs
    // only in its row count, say, updates the entry silently.
    if (old.link.kind != Kind::connected || !old.status || old.status->capturing != status.capturing)
        log().info("instances: status " + listingText(updated));
}

// Chooses the new link from the error and from what is known so far. A refusal or an unsupported
// version gives incompatible and a wrong key gives locked, whatever the link was. Other errors
// leave a quit instance as it is, make one that never sent a status unreachable, and make one that
// did silent.
void InstanceDirectory::applyFailure(const InstanceOrigin& origin, const InstanceError& error) {
    Entry* current = findEntry(origin);
    if (!current) return;
    using E = InstanceError::Kind;
    Link link = current->link;
    if (error.kind == E::refused || error.kind == E::unsupportedVersion) {
        link = Link::incompatible();
    } else if (error.kind == E::wrongKey) {
        link = Link::locked();
    } else if (current->link.kind == Kind::quit) {
        // kept: the instance said it would go
    } else if (!current->status) {
        link = Link::unreachable(error.kind == E::unreachable ? error.text : error.message());
    } else if (current->link.kind != Kind::silent) {
        // The clock is read only on the way into silence. If a connected instance fails at 100 and
        // again at 105, the link still says since 100, and the second failure ends at the
        // comparison below without a signal.
        link = Link::silent(now_());
    }
    if (link == current->link) return;
    auto entries = entries_;
    std::ranges::find(entries, origin, &Entry::id)->link = link;
    setEntries(std::move(entries));
    log().info("instances: " + origin.logText() + " link=" + link.shown() + " error=" + error.shown());
}

std::string InstanceDirectory::listingText(const Entry& entry) const {
    std::string text = entry.id.logText();
    // An entry that has had no status is described by its origin alone.
    if (!entry.status) return text;
    const auto& s = *entry.status;
    using InstanceLogText::prefix;
    const auto quoted = [](std::string_view t) { return InstanceLogText::quoted(t); };
    text += " instance=" + s.name;
    text += " capturing=" + InstanceLogText::flag(s.capturing);
    text += " source=" + s.source;
    text += " rows=" + std::to_string(s.rows);
    // A dash stands for a value the instance did not report, so the field is present in every line
    // and is not mistaken for 0.
    text += " bytes=" + (s.storeBytes ? std::to_string(*s.storeBytes) : std::string("-"));
    text += " keptAlive=" + (s.keptAlive ? InstanceLogText::flag(*s.keptAlive) : std::string("-"));
    text += " tool=" + s.toolVersion;
    text += " thisMac=" + InstanceLogText::flag(entry.thisMac);
    if (options_.listsDetails) {
        text += " level=" + s.level.value_or("-");
        text += " purgedRows=" + std::to_string(s.purgedRows);
        text += " pid=" + std::to_string(s.pid);
        text += " startedAt=" + std::to_string(wholeSeconds(s.startedAt));
        text += " protocol=" + std::to_string(s.protocolVersion);
        // The quoted texts are escaped and cut to what the rows show: a quote or a line break
        // of the instance's own must not end the field and forge the ones after it.
        text += " machine=" + quoted(prefix(s.machine, 80));
        // The cut comes before the quoting, here as in the other quoted fields, so it can neither
        // split an escape nor lose the closing quote.
        text += " host=" + quoted(prefix(s.hostApp, 80));
        text += " folder=" + quoted(prefix(s.projectFolder, 1024));
        text += " deviceId=" + s.deviceId.value_or("-");
        text += " device=" + quoted(s.deviceName ? prefix(*s.deviceName, 80) : std::string("-"));
    }
    return text;
}

// MARK: saved addresses

void InstanceDirectory::addAddress(const InstanceAddress& address) {
    auto list = loadAddresses();
    // An address already saved is not written twice, but its line is still asked for below.
    // Without a watcher nothing connects yet; the next watch() reads the address from the
    // settings.
    if (std::ranges::find(list, address) == list.end()) {
        list.push_back(address);
        saveAddresses(list);
    }
    if (watchers_ > 0) addLine(InstanceOrigin::address(address), address.endpoint());
}

// Does nothing for an entry the search found. An address given at launch is not in the saved list,
// so removing it drops its line only until the list is next opened by a first watch().
void InstanceDirectory::removeAddress(const InstanceOrigin& origin) {
    const auto* address = origin.addressValue();
    if (!address) return;
    auto list = loadAddresses();
    std::erase(list, *address);
    saveAddresses(list);
    dropLine(origin);
}

// Hides a found entry when an address already reaches an instance of the same name. If the search
// lists studio and a connected address reports the name studio, only the address is shown. Once
// that address falls silent it no longer counts, and the found entry shows again. The order is
// kept, and the list passed in is not changed.
std::vector<InstanceDirectory::Entry> InstanceDirectory::shownEntries(const std::vector<Entry>& entries) {
    std::set<std::string> reached;
    for (const auto& entry : entries)
        if (entry.id.addressValue() && (entry.link.kind == Kind::connected || entry.link.kind == Kind::quit) &&
            entry.status)
            reached.insert(entry.status->name);
    std::vector<Entry> shown;
    for (const auto& entry : entries) {
        const auto* name = entry.id.foundName();
        if (name && reached.contains(*name)) continue;
        shown.push_back(entry);
    }
    return shown;
}

// MARK: texts

std::string_view caseName(InstanceDirectory::OwnKey value) {
    // There is no default case, so a compiler can warn about a new enumerator without a name; the
    // return after the switch serves only a value outside the enumeration.
    switch (value) {
    case InstanceDirectory::OwnKey::present: return "present";
    case InstanceDirectory::OwnKey::missing: return "missing";
    case InstanceDirectory::OwnKey::unreadable: return "unreadable";
    }
    return "present";
}

std::string_view caseName(InstanceDirectory::Search value) {
    switch (value) {
    case InstanceDirectory::Search::off: return "off";
    case InstanceDirectory::Search::looking: return "looking";
    case InstanceDirectory::Search::running: return "running";
    case InstanceDirectory::Search::notPermitted: return "notPermitted";
    case InstanceDirectory::Search::unavailable: return "unavailable";
    }
    return "off";
}

std::string_view caseName(InstanceDirectory::Link::Kind value) {
    switch (value) {
    case Kind::unreachable: return "unreachable";
    case Kind::silent: return "silent";
    case Kind::connecting: return "connecting";
    case Kind::connected: return "connected";
    case Kind::locked: return "locked";
    case Kind::incompatible: return "incompatible";
    case Kind::quit: return "quit";
    }
    return "connecting";
}

// Only two kinds carry a detail: unreachable adds its quoted text in brackets and silent adds the
// date it began. A connected link is just the word connected.
std::string InstanceDirectory::Link::shown() const {
    std::string out(caseName(kind));
    if (kind == Kind::unreachable) out += "(" + InstanceLogText::quoted(text) + ")";
    if (kind == Kind::silent) out += "(since: " + InstanceLogText::date(since) + ")";
    return out;
}

#pragma once
// The app's one directory of instances: every instance the search found or an address names,
// one entry and one line (a connection of the directory's own that polls its status) per
// origin. It searches and keeps lines only while it has watchers. Everything runs on the GUI
// thread; the only work that leaves it is the instance connection's own.
#include "Platform/WallClock.hpp"
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QObject>
#include <asio.hpp>

#include "Instances/InstanceAttachment.hpp"
#include "Instances/InstanceKeychain.hpp"
#include "Instances/InstanceLaunchOptions.hpp"
#include "Instances/InstanceLineConnection.hpp"
#include "Instances/InstanceOrigin.hpp"
#include "Platform/Timekeeper.hpp"
#include "Support/GuiActor.hpp"
#include "instance/InstanceBrowser.hpp"
#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceError.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceStatus.hpp"

class InstanceLines;
class InstanceSearchLoop;
class InstanceUnlocking;
class Settings;

class InstanceDirectory : public QObject {
    Q_OBJECT
public:
    /// State of the directory's connection to one instance.
    struct Link {
        enum class Kind {
            unreachable,   ///< never gave a status and the last attempt failed; `text` says why
            silent,        ///< gave a status before, no answer since `since`
            connecting,    ///< listed, no answer yet
            connected,     ///< the last status request succeeded
            locked,        ///< none of the keys held opens the instance
            incompatible,  ///< turned the connection down or speaks another version; no more tries
            quit,          ///< confirmed a quit request
        };
        Kind kind = Kind::connecting;
        /// `unreachable`: why.
        std::string text;
        /// `silent`: seconds since 1970 of the first unanswered moment.
        double since = 0;

        bool operator==(const Link&) const = default;

        static Link unreachable(std::string why) { return {Kind::unreachable, std::move(why), 0}; }
        static Link silent(double since) { return {Kind::silent, {}, since}; }
        static Link connecting() { return {Kind::connecting, {}, 0}; }
        static Link connected() { return {Kind::connected, {}, 0}; }
        static Link locked() { return {Kind::locked, {}, 0}; }
        static Link incompatible() { return {Kind::incompatible, {}, 0}; }
        static Link quit() { return {Kind::quit, {}, 0}; }

        /// For log lines: the case name, `unreachable("why")` with the text quoted and escaped,
        /// `silent(since: 2026-12-16 16:08:40 +0000)`.
        std::string shown() const;
    };

    /// One listed instance.
    struct Entry {
        /// How the instance was found; unique among the entries.
        InstanceOrigin id;
        Link link = Link::connecting();
        /// The last status reported (or returned by a stopped capture); none until the first.
        std::optional<InstanceStatus> status;
        /// The key that opened the instance is this computer's own key.
        bool thisMac = true;
        /// A stop-capture or quit request is on its way.
        bool busy = false;
        /// Why the last such request failed; cleared when the next one starts.
        std::optional<std::string> problem;

        bool operator==(const Entry&) const = default;
    };

    /// What the last read of this computer's key file found.
    enum class OwnKey { present, missing, unreadable };
    /// State of the DNS-SD search. `unavailable`: avahi-daemon cannot search (not running):
    /// only the instances recorded on this computer are listed, and `searchProblem` says why.
    enum class Search { off, looking, running, notPermitted, unavailable };

    /// The outcome of unlocking an instance with a pasted key.
    struct Unlock {
        enum class Kind {
            opened,    ///< the key opened the instance; stored under `machine` and in use
            notAKey,   ///< the text is not a key
            wrongKey,  ///< the instance answered and did not take the key
            noAnswer,  ///< no line for the origin, or the trial failed otherwise
        };
        Kind kind = Kind::noAnswer;
        std::string machine;
        /// An opened key the keyring did not keep (it serves this run only): why, in the
        /// keyring's words; none when it was kept.
        std::optional<std::string> notKept;
        bool operator==(const Unlock&) const = default;
    };

    /// A connection to one instance as the directory uses it, and how one is opened.
    using Connection = InstanceLineConnection;
    using Connector = InstanceLineConnector;
    /// A new stream of search reports; `network`: other computers of the local network too.
    using Searcher = std::function<InstanceBrowser::Search(bool network)>;

    /// What the directory is made with; `standard()` is the app's.
    struct Setup {
        InstanceLaunchOptions options;
        /// This computer's key file.
        std::string keyFile;
        InstanceKeychain keychain;
        Settings* settings = nullptr;
        Searcher searcher;
        Connector connector;
        /// Measures round trips and times the directory's pauses.
        Timekeeper* timekeeper = nullptr;
        /// Seconds since 1970, for the time an instance fell silent.
        WallClock now;

        static Setup standard();
    };

    static constexpr const char* addressesKey = "lumivane.instances.addresses";
    static constexpr const char* networkKey = "lumivane.instances.network";
    /// A search report lists at most this many instances.
    static constexpr size_t searchLimit = 64;
    /// How many characters of a reported machine name are kept with a key.
    static constexpr size_t machineLength = 80;

    explicit InstanceDirectory(Setup setup, QObject* parent = nullptr);
    ~InstanceDirectory() override;

    /// The app's one directory, made on first use on the GUI thread.
    static InstanceDirectory& shared();

    // Observed: each has a change signal, sent only on a real change.
    const std::vector<Entry>& entries() const { return entries_; }
    Search search() const { return search_; }
    /// Why the search is `unavailable`, in Avahi's words; empty otherwise. Told by searchChanged.
    const std::string& searchProblem() const { return searchProblem_; }
    OwnKey ownKey() const { return ownKey_; }
    /// Why this computer's key file was refused (not a file of this user's, open to others...),
    /// with what to do; empty when it is missing, holds no key, or was read. Told by ownKeyChanged.
    const std::string& ownKeyProblem() const { return ownKeyProblem_; }
    bool searchesNetwork() const { return searchesNetwork_; }

    const InstanceLaunchOptions& options() const { return options_; }
    int watchers() const { return watchers_; }
    const std::vector<InstanceKeychain::Stored>& otherKeys() const;
    int keysAccepted() const;
    InstanceKeychain& keychain();
    /// This computer's key file.
    const std::string& keyFile() const { return keyFile_; }
    /// Time limit of every connect and request, in seconds.
    double timeout() const { return timeout_; }
    /// The origins that have a line, and whether the line holds a connection now.
    bool hasLine(const InstanceOrigin& origin) const;
    bool isConnected(const InstanceOrigin& origin) const;

    // Pacing of the lines, in the directory's clock.
    Timekeeper::Duration poll = std::chrono::seconds(2);
    Timekeeper::Duration retry = std::chrono::seconds(5);
    Timekeeper::Duration patience = std::chrono::seconds(30);

    void watch();
    void unwatch();
    std::vector<InstanceAddress> loadAddresses() const;
    void saveAddresses(const std::vector<InstanceAddress>& list);
    /// Reads the key file again (updating `ownKey`) and gives this computer's key (no machine)
    /// followed by the other computers' keys.
    std::vector<std::pair<InstanceKey, std::optional<std::string>>> keysToTry();
    std::optional<Entry> entry(const InstanceOrigin& origin) const;
    void sortEntries();
    /// Entry order: entries with a status first, then this computer's, then by machine, start
    /// time and origin text.
    static void sortInPlace(std::vector<Entry>& entries);

    void startSearch();
    void restartSearch();
    void setSearchesNetwork(bool value);
    void applySearchUpdate(const InstanceSearchUpdate& update);
    void addLine(const InstanceOrigin& origin, const InstanceEndpoint& endpoint);
    void dropLine(const InstanceOrigin& origin);
    void applyStatus(const InstanceStatus& status, const InstanceOrigin& origin, bool thisMac);
    void applyFailure(const InstanceOrigin& origin, const InstanceError& error);
    /// The key=value text of an entry in log lines. The quoted fields (machine, host, folder,
    /// device) are cut to the lengths the rows show and escaped, so an instance cannot forge
    /// the fields after them.
    std::string listingText(const Entry& entry) const;

    asio::awaitable<void> stopCapture(InstanceOrigin origin);
    asio::awaitable<void> quit(InstanceOrigin origin);
    std::optional<InstanceAttachment> attachment(const InstanceOrigin& origin) const;
    asio::awaitable<Unlock> unlock(InstanceOrigin origin, std::string text);

    void runLaunchArguments();
    asio::awaitable<void> performLaunchAction(InstanceAddress address, bool quit);

    void addAddress(const InstanceAddress& address);
    void removeAddress(const InstanceOrigin& origin);
    static std::vector<Entry> shownEntries(const std::vector<Entry>& entries);

Q_SIGNALS:
    void entriesChanged();
    void searchChanged();
    void ownKeyChanged();
    void searchesNetworkChanged();

private:
    friend struct InstanceDirectoryTestAccess;

    void setEntries(std::vector<Entry> entries);
    void setSearch(Search value, std::string problem = {});
    void setOwnKey(OwnKey value);
    Entry* findEntry(const InstanceOrigin& origin);
    asio::awaitable<void> request(InstanceOrigin origin, bool quit);

    InstanceLaunchOptions options_;
    std::string keyFile_;
    Settings* settings_;
    Connector connector_;
    Timekeeper& timekeeper_;
    WallClock now_;
    double timeout_ = 5.0;

    std::vector<Entry> entries_;
    Search search_ = Search::off;
    std::string searchProblem_;
    OwnKey ownKey_ = OwnKey::present;
    std::string ownKeyProblem_;
    bool searchesNetwork_ = false;
    int watchers_ = 0;
    bool ranLaunchArguments_ = false;

    // The work, by concern: the search, the lines to the listed instances, the other keys.
    std::unique_ptr<InstanceSearchLoop> searchLoop_;
    std::unique_ptr<InstanceUnlocking> unlocking_;
    std::unique_ptr<InstanceLines> lines_;
    /// Tasks hold the directory through this, weakly: a task whose directory is gone ends.
    std::shared_ptr<InstanceDirectory*> self_;
};

std::string_view caseName(InstanceDirectory::OwnKey value);
std::string_view caseName(InstanceDirectory::Search value);
std::string_view caseName(InstanceDirectory::Link::Kind value);

/*
 * Runs browse, resolve and publish requests on one Avahi client at a time and turns the library's
 * C callbacks into typed replies. Those three methods build an operation and hand it to
 * Core::start, which makes its Avahi object under the poll's lock, files it in operations_ and
 * returns a handle. Avahi calls back with the operation as user pointer; the operation builds a
 * reply and posts it to the caller's executor. Dropping the handle closes the operation and frees
 * its Avahi object. When a client fails, its operations are told and unlisted, and a timer frees
 * it later.
 */
#include "Platform/AvahiDnsSd.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>
#include <cstring>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <utility>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

namespace {

AvahiProtocol toAvahi(DnsSd::Protocol protocol) {
    switch (protocol) {
    case DnsSd::Protocol::ipv4: return AVAHI_PROTO_INET;
    case DnsSd::Protocol::ipv6: return AVAHI_PROTO_INET6;
    case DnsSd::Protocol::any: break;
    }
    return AVAHI_PROTO_UNSPEC;
}

DnsSd::Protocol fromAvahi(AvahiProtocol protocol) {
    switch (protocol) {
    case AVAHI_PROTO_INET: return DnsSd::Protocol::ipv4;
    case AVAHI_PROTO_INET6: return DnsSd::Protocol::ipv6;
    default: return DnsSd::Protocol::any;
    }
}

// Avahi passes null for the names in events that concern no single service, and std::string must
// not be built from null.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// Address text as a connect call takes it: a link-local IPv6 address only means something
// together with its interface, so it keeps the interface index as its scope.
std::string addressText(const AvahiAddress& address, AvahiIfIndex interface) {
    char buffer[AVAHI_ADDRESS_STR_MAX] = {};
    if (!avahi_address_snprint(buffer, sizeof buffer, &address)) return {};
    std::string out(buffer);
    // fe80::/10 is matched on its first ten bits: 0xfe, then the top two bits of the next byte
    // equal to 10. So fe80 and febf match (0xbf & 0xc0 is 0x80) while fec0 does not. On interface
    // 3, fe80::1 becomes "fe80::1%3"; a negative index means no particular interface and adds no
    // scope.
    if (address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe &&
        (address.data.ipv6.address[1] & 0xc0) == 0x80 && interface >= 0) {
        out += "%" + std::to_string(interface);
    }
    return out;
}

std::vector<std::string> txtStrings(AvahiStringList* list) {
    std::vector<std::string> out;
    for (AvahiStringList* item = list; item; item = avahi_string_list_get_next(item)) {
        // The size is passed along because a TXT entry is counted bytes and may contain zeros. A
        // null list skips the loop and gives an empty vector.
        out.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                         avahi_string_list_get_size(item));
    }
    // Avahi keeps the list newest first.
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

// The library's C callbacks, forwarding to our objects (defined at the end).
struct AvahiCallbacks {
    // The last argument of each callback is the pointer given when the Avahi object or timer was
    // made: the Core for the client and freeClients, the operation for the browser, resolver and
    // group, the constructor's probe for learnThread. A wrong pairing would still compile, since
    // the casts start from void.
    static void client(AvahiClient* client, AvahiClientState state, void* self);
    static void browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags flags, void* operation);
    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* hostName, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                         AvahiLookupResultFlags flags, void* operation);
    static void grouped(AvahiEntryGroup* group, AvahiEntryGroupState state, void* operation);
    static void learnThread(AvahiTimeout* timeout, void* promise);
    static void freeClients(AvahiTimeout* timeout, void* self);
};

// The poll, its thread and the client. Shared by the AvahiDnsSd and every handle, so that a
// handle dropped late still finds them.
struct AvahiDnsSd::Core {
    struct Operation;
    class OperationHandle;
    struct Locked;
    struct BrowseOperation;
    struct ResolveOperation;
    struct PublishOperation;

    Core();
    ~Core();
    Started start(const std::shared_ptr<Core>& self, const std::shared_ptr<Operation>& operation);
    void cancel(const std::shared_ptr<Operation>& operation);
    // On the poll thread, or with the lock held.
    AvahiClient* client(int& error);
    void clientChanged(AvahiClient* client, int state);

    AvahiThreadedPoll* poll_ = nullptr;
    std::thread::id pollThread_;
    // Touched only on the poll thread or with the lock held.
    AvahiClient* client_ = nullptr;
    // Keeps an operation alive while Avahi holds its raw pointer. It leaves the list in cancel, or
    // when its client fails.
    std::vector<std::shared_ptr<Operation>> operations_;
    // Clients whose daemon went away, freed once the library has left their callback.
    std::vector<AvahiClient*> dying_;
};

// One running operation. Its Avahi object is made and freed with the poll's lock held (or on
// the poll thread); its events go to the caller's executor while the handle lives.
struct AvahiDnsSd::Core::Operation : std::enable_shared_from_this<Operation> {
    Core* owner = nullptr;
    asio::any_io_executor executor;
    // Cleared by cancel, or by start when create fails; deliver reads it on the executor, hence
    // atomic.
    std::atomic<bool> open{true};
    // The client that create was called with. clientChanged compares it, so that events of one
    // client do not touch operations made on a later one.
    AvahiClient* boundClient = nullptr;

    explicit Operation(asio::any_io_executor e) : executor(std::move(e)) {}
    virtual ~Operation() = default;
    /// Makes the Avahi object; 0 or Avahi's error.
    virtual int create(AvahiClient* client) = 0;
    virtual void release() = 0;
    /// The client freed the Avahi object with itself.
    virtual void forget() = 0;
    /// The client failed (daemon gone): report the error.
    virtual void lost(int error) = 0;
    virtual void clientRegistering() {}
    virtual void clientRunning() {}

    template <class F>
    void deliver(F fn) {
        // The posted function holds a shared_ptr, so the this that fn captured stays valid even
        // when the handle and the list have let go. open is checked when the function runs, not
        // when it is posted: an event queued before cancel is then dropped.
        asio::post(executor, [self = shared_from_this(), fn = std::move(fn)]() mutable {
            if (self->open.load()) fn();
        });
    }
};

// Its destructor is the way to cancel. Holding the Core keeps the poll running until cancel has
// taken its lock and freed the Avahi object.
class AvahiDnsSd::Core::OperationHandle final : public DnsSd::Handle {
public:
    OperationHandle(std::shared_ptr<Core> core, std::shared_ptr<Operation> operation)
        : core_(std::move(core)), operation_(std::move(operation)) {}
    ~OperationHandle() override { core_->cancel(operation_); }

private:
    std::shared_ptr<Core> core_;
    std::shared_ptr<Operation> operation_;
};

// The poll's lock, unless this is the poll thread, which holds it while it runs callbacks.
struct AvahiDnsSd::Core::Locked {
    explicit Locked(Core& d) : poll(d.poll_), held(poll && std::this_thread::get_id() != d.pollThread_) {
        if (held) avahi_threaded_poll_lock(poll);
    }
    ~Locked() {
        if (held) avahi_threaded_poll_unlock(poll);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    // poll must stay declared before held, because held is initialised from it.
    AvahiThreadedPoll* poll;
    bool held;
};

struct AvahiDnsSd::Core::BrowseOperation final : Operation {
    BrowseOperation(BrowseRequest r, asio::any_io_executor e, std::function<void(const BrowseReply&)> f)
        : Operation(std::move(e)), request(std::move(r)), onReply(std::move(f)) {}
    BrowseRequest request;
    std::function<void(const BrowseReply&)> onReply;
    AvahiServiceBrowser* browser = nullptr;
    // Replies that arrive while earlier ones still wait for the caller's executor travel with
    // them, so the caller handles them in one turn.
    std::mutex pendingLock;
    std::vector<BrowseReply> pending;
    bool flushQueued = false;

    // With three replies arriving before the executor gets a turn, the first sets flushQueued and
    // posts, the other two only append, and one flush delivers all three in order.
    void queue(BrowseReply reply) {
        {
            std::lock_guard guard(pendingLock);
            pending.push_back(std::move(reply));
            if (flushQueued) return;
            flushQueued = true;
        }
        deliver([this] {
            std::vector<BrowseReply> batch;
            {
                // Taking the batch and clearing the flag under one lock means a reply is either in
                // this batch or posts a flush of its own. The callbacks then run unlocked, so the
                // poll thread can go on queueing.
                std::lock_guard guard(pendingLock);
                batch.swap(pending);
                flushQueued = false;
            }
            for (const auto& r : batch) {
                // onReply may drop the handle, which clears open; the rest of the batch must not
                // reach the caller after that.
                if (!open.load()) return;
                onReply(r);
            }
        });
    }

    int create(AvahiClient* client) override {
        browser = avahi_service_browser_new(client, request.interface, toAvahi(request.protocol), request.type.c_str(),
                                            request.domain.empty() ? nullptr : request.domain.c_str(),
                                            AvahiLookupFlags(0), AvahiCallbacks::browsed, this);
        return browser ? 0 : avahi_client_errno(client);
    }
    void release() override {
        if (browser) avahi_service_browser_free(browser);
        browser = nullptr;
    }
    void forget() override { browser = nullptr; }
    void lost(int error) override {
        BrowseReply reply;
        reply.event = BrowseReply::Event::failed;
        reply.error = error;
        queue(std::move(reply));
    }
    void browsed(AvahiServiceBrowser* b, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                 const char* name, const char* type, const char* domain, AvahiLookupResultFlags flags) {
        BrowseReply reply;
        switch (event) {
        case AVAHI_BROWSER_NEW: reply.event = BrowseReply::Event::added; break;
        case AVAHI_BROWSER_REMOVE: reply.event = BrowseReply::Event::removed; break;
        case AVAHI_BROWSER_ALL_FOR_NOW: reply.event = BrowseReply::Event::allForNow; break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED: reply.event = BrowseReply::Event::cacheExhausted; break;
        case AVAHI_BROWSER_FAILURE:
            reply.event = BrowseReply::Event::failed;
            reply.error = avahi_client_errno(avahi_service_browser_get_client(b));
            break;
        }
        reply.interface = interface;
        reply.protocol = fromAvahi(protocol);
        reply.name = text(name);
        reply.type = text(type);
        reply.domain = text(domain);
        reply.local = (flags & AVAHI_LOOKUP_RESULT_LOCAL) != 0;
        queue(std::move(reply));
    }
};

struct AvahiDnsSd::Core::ResolveOperation final : Operation {
    ResolveOperation(ResolveRequest r, asio::any_io_executor e, std::function<void(const ResolveReply&)> f)
        : Operation(std::move(e)), request(std::move(r)), onReply(std::move(f)) {}
    ResolveRequest request;
    std::function<void(const ResolveReply&)> onReply;
    AvahiServiceResolver* resolver = nullptr;
    // Set by the first answer or by the loss of the client, so onReply runs at most once.
    bool answered = false;

    int create(AvahiClient* client) override {
        resolver = avahi_service_resolver_new(
            client, request.interface, toAvahi(request.protocol), request.name.c_str(), request.type.c_str(),
            request.domain.empty() ? nullptr : request.domain.c_str(), toAvahi(request.addressProtocol),
            AvahiLookupFlags(0), AvahiCallbacks::resolved, this);
        return resolver ? 0 : avahi_client_errno(client);
    }
    void release() override {
        if (resolver) avahi_service_resolver_free(resolver);
        resolver = nullptr;
    }
    void forget() override { resolver = nullptr; }
    void lost(int error) override {
        // An operation that has its answer stays listed until its handle goes, so the client can
        // still fail afterwards; that is no news to the caller.
        if (answered) return;
        answered = true;
        ResolveReply reply;
        reply.error = error;
        deliver([this, reply] { onReply(reply); });
    }
    void resolved(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiResolverEvent event, const char* hostName,
                  const AvahiAddress* address, uint16_t port, AvahiStringList* txt) {
        if (answered) return;
        answered = true;
        ResolveReply reply;
        reply.interface = interface;
        if (event == AVAHI_RESOLVER_FOUND) {
            reply.found = true;
            reply.hostName = text(hostName);
            // hostName, address and txt belong to the library, so they are copied into the reply
            // before the resolver is freed below.
            if (address) reply.address = addressText(*address, interface);
            reply.port = port;
            reply.txt = txtStrings(txt);
        } else {
            reply.error = avahi_client_errno(avahi_service_resolver_get_client(r));
        }
        deliver([this, reply] { onReply(reply); });
        // One answer is all a caller wants; the library allows freeing in the callback.
        avahi_service_resolver_free(r);
        // Keeps release, called when the handle is dropped, from freeing the resolver a second
        // time.
        resolver = nullptr;
    }
};

struct AvahiDnsSd::Core::PublishOperation final : Operation {
    PublishOperation(PublishRequest r, asio::any_io_executor e, PublishEvents ev)
        : Operation(std::move(e)), request(std::move(r)), events(std::move(ev)), name(request.name) {}
    PublishRequest request;
    PublishEvents events;
    std::string name;
    AvahiEntryGroup* group = nullptr;
    bool failed = false;

    int create(AvahiClient* client) override {
        group = avahi_entry_group_new(client, AvahiCallbacks::grouped, this);
        if (!group) return avahi_client_errno(client);
        // While the daemon still registers its host name the service waits for the client
        // to run (clientRunning).
        if (avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return 0;
        return addService();
    }
    void release() override {
        if (group) avahi_entry_group_free(group);
        group = nullptr;
    }
    void forget() override { group = nullptr; }
    void lost(int error) override { fail(error); }
    void clientRegistering() override {
        // Withdraws the service while the host name is unsettled and leaves the group empty, which
        // is what clientRunning looks for to add it again.
        if (group) avahi_entry_group_reset(group);
    }
    void clientRunning() override {
        // A group that create has already filled is not empty, so the service is not added twice.
        // A publication that has failed stays down.
        if (group && !failed && avahi_entry_group_is_empty(group)) {
            if (int r = addService(); r < 0) fail(r);
        }
    }

    // Works from the current name, so repeated calls climb: "Printer", "Printer #2", "Printer #3".
    // The string must go back through avahi_free, and when it is null the name stays as it was.
    void rename() {
        char* alternative = avahi_alternative_service_name(name.c_str());
        if (alternative) {
            name = alternative;
            avahi_free(alternative);
        }
    }

    // Returns the commit's result or a negative Avahi error. Success here only means the records
    // were handed over; whether the name holds on the network comes later through grouped.
    int addService() {
        std::vector<const char*> entries;
        for (const auto& t : request.txt) entries.push_back(t.c_str());
        // A name another local service holds is refused at once; Avahi's alternative names
        // ("name #2", "#3"...) run out only after many tries.
        for (int attempt = 0; attempt < 64; ++attempt) {
            // Built anew for each attempt and freed right after the call, whatever its result, so
            // neither the retry nor the early returns leak it.
            AvahiStringList* txt = avahi_string_list_new_from_array(entries.data(), static_cast<int>(entries.size()));
            const int r = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                               AvahiPublishFlags(0), name.c_str(), request.type.c_str(),
                                                               nullptr, nullptr, request.port, txt);
            avahi_string_list_free(txt);
            if (r == AVAHI_ERR_COLLISION) {
                rename();
                continue;
            }
            if (r < 0) return r;
            return avahi_entry_group_commit(group);
        }
        return AVAHI_ERR_COLLISION;
    }

    // Only the first failure is reported; failed also keeps clientRunning from publishing again.
    void fail(int error) {
        if (failed) return;
        failed = true;
        deliver([this, e = DnsSd::error(error)] {
            if (events.failed) events.failed(e);
        });
    }

    void grouped(AvahiEntryGroup* g, AvahiEntryGroupState state) {
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            // name is copied because a later collision can change it before the executor runs
            // this. The caller hears added again each time the group is established, possibly
            // under another name.
            deliver([this, n = name] {
                if (events.added) events.added(n);
            });
            break;
        case AVAHI_ENTRY_GROUP_COLLISION: {
            // Another host holds the name: take Avahi's alternative and publish again.
            rename();
            // The reset clears the records under the old name; without it they would still be in
            // the group when addService adds the new ones.
            avahi_entry_group_reset(g);
            if (int r = addService(); r < 0) fail(r);
            break;
        }
        case AVAHI_ENTRY_GROUP_FAILURE: fail(avahi_client_errno(avahi_entry_group_get_client(g))); break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING: break;
        }
    }
};

namespace {

struct ThreadProbe {
    std::promise<std::thread::id> thread;
    const AvahiPoll* api;
};

}  // namespace

AvahiDnsSd::Core::Core() {
    poll_ = avahi_threaded_poll_new();
    // A null poll_ is the mark of a Core that could not start its thread: start refuses every
    // request and the destructor has nothing to undo.
    if (!poll_) return;
    if (avahi_threaded_poll_start(poll_) < 0) {
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        return;
    }
    // Learn which thread is the poll's, so that code running there does not take its lock.
    ThreadProbe probe{{}, avahi_threaded_poll_get(poll_)};
    auto known = probe.thread.get_future();
    avahi_threaded_poll_lock(poll_);
    struct timeval now {};
    probe.api->timeout_new(probe.api, avahi_elapse_time(&now, 0, 0), AvahiCallbacks::learnThread, &probe);
    // Unlock before waiting: the poll thread needs the lock to run the timer, so get would
    // otherwise never return. Waiting also keeps probe alive until it has been used.
    avahi_threaded_poll_unlock(poll_);
    pollThread_ = known.get();
}

AvahiDnsSd::Core::~Core() {
    if (!poll_) return;
    // Stop the thread first, so that no callback runs during the frees; free the poll last,
    // because the clients' watches and timers live in it. dying_ may still hold clients whose
    // timer did not come round.
    avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);
    for (AvahiClient* c : dying_) avahi_client_free(c);
    avahi_threaded_poll_free(poll_);
}

AvahiDnsSd::AvahiDnsSd() : core_(std::make_shared<Core>()) {}

AvahiDnsSd::~AvahiDnsSd() = default;

// Returns null with error set when the client cannot be made; client_ then stays null, so the next
// operation tries again. The callback can already run inside avahi_client_new, before client_ is
// assigned.
AvahiClient* AvahiDnsSd::Core::client(int& error) {
    if (!client_) {
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), AvahiCallbacks::client, this,
                                   &error);
    }
    return client_;
}

void AvahiDnsSd::Core::clientChanged(AvahiClient* client, int state) {
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        for (auto& op : operations_) {
            if (op->boundClient == client) op->clientRunning();
        }
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        for (auto& op : operations_) {
            if (op->boundClient == client) op->clientRegistering();
        }
        break;
    case AVAHI_CLIENT_FAILURE: {
        // Also reached while avahi_client_new still runs; that failure is its result.
        if (client != client_) break;
        const int error = avahi_client_errno(client);
        client_ = nullptr;
        std::vector<std::shared_ptr<Operation>> lost;
        std::erase_if(operations_, [&](const std::shared_ptr<Operation>& op) {
            if (op->boundClient != client) return false;
            lost.push_back(op);
            return true;
        });
        for (auto& op : lost) {
            // forget comes before the client is freed: a later cancel then finds a null pointer
            // and does not free what went with the client.
            op->forget();
            op->lost(error);
        }
        // Freed once the library has left this callback; it frees the operations' objects.
        dying_.push_back(client);
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        struct timeval now {};
        api->timeout_new(api, avahi_elapse_time(&now, 0, 0), AvahiCallbacks::freeClients, this);
        break;
    }
    default: break;
    }
}

DnsSd::Started AvahiDnsSd::Core::start(const std::shared_ptr<Core>& self, const std::shared_ptr<Operation>& operation) {
    Locked lock(*this);
    if (!poll_) return std::unexpected(error(AVAHI_ERR_NO_MEMORY));
    int failure = 0;
    AvahiClient* c = client(failure);
    if (!c) return std::unexpected(error(failure ? failure : AVAHI_ERR_NO_DAEMON));
    operation->owner = this;
    operation->boundClient = c;
    // Listed only once create has succeeded. On failure a half-made object, such as a group whose
    // service was refused, is released here, and closing the operation drops events it has already
    // posted.
    if (const int r = operation->create(c); r < 0) {
        operation->open = false;
        operation->release();
        return std::unexpected(error(r));
    }
    operations_.push_back(operation);
    return std::make_unique<OperationHandle>(self, operation);
}

// open is cleared before waiting for the lock, so queued events are dropped from this moment on.
// Called off the poll thread, it then waits for a running callback to end before freeing the
// object. For an operation whose client failed, release and erase find nothing left to do.
void AvahiDnsSd::Core::cancel(const std::shared_ptr<Operation>& operation) {
    operation->open = false;
    Locked lock(*this);
    operation->release();
    std::erase(operations_, operation);
}

DnsSd::Started AvahiDnsSd::browse(const BrowseRequest& request, asio::any_io_executor executor,
                                  std::function<void(const BrowseReply&)> onReply) {
    return core_->start(core_,
                        std::make_shared<Core::BrowseOperation>(request, std::move(executor), std::move(onReply)));
}

DnsSd::Started AvahiDnsSd::resolve(const ResolveRequest& request, asio::any_io_executor executor,
                                   std::function<void(const ResolveReply&)> onReply) {
    return core_->start(core_,
                        std::make_shared<Core::ResolveOperation>(request, std::move(executor), std::move(onReply)));
}

DnsSd::Started AvahiDnsSd::publish(const PublishRequest& request, asio::any_io_executor executor,
                                   PublishEvents events) {
    return core_->start(core_,
                        std::make_shared<Core::PublishOperation>(request, std::move(executor), std::move(events)));
}

void AvahiCallbacks::client(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<AvahiDnsSd::Core*>(self)->clientChanged(client, state);
}

void AvahiCallbacks::browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                             AvahiLookupResultFlags flags, void* operation) {
    static_cast<AvahiDnsSd::Core::BrowseOperation*>(operation)->browsed(browser, interface, protocol, event, name, type,
                                                                        domain, flags);
}

void AvahiCallbacks::resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                              AvahiResolverEvent event, const char*, const char*, const char*, const char* hostName,
                              const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                              void* operation) {
    static_cast<AvahiDnsSd::Core::ResolveOperation*>(operation)->resolved(resolver, interface, event, hostName, address,
                                                                          port, txt);
}

void AvahiCallbacks::grouped(AvahiEntryGroup* group, AvahiEntryGroupState state, void* operation) {
    static_cast<AvahiDnsSd::Core::PublishOperation*>(operation)->grouped(group, state);
}

void AvahiCallbacks::learnThread(AvahiTimeout* timeout, void* probe) {
    auto* p = static_cast<ThreadProbe*>(probe);
    p->api->timeout_free(timeout);
    // Last: the constructor's probe goes away once it has the answer.
    p->thread.set_value(std::this_thread::get_id());
}

void AvahiCallbacks::freeClients(AvahiTimeout* timeout, void* self) {
    auto* d = static_cast<AvahiDnsSd::Core*>(self);
    // The exchange empties dying_ first. If two clients failed before the timers ran, the first
    // callback frees both and the second finds an empty list.
    for (AvahiClient* c : std::exchange(d->dying_, {})) avahi_client_free(c);
    const AvahiPoll* api = avahi_threaded_poll_get(d->poll_);
    api->timeout_free(timeout);
}

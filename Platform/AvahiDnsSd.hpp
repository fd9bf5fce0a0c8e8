#pragma once
// DNS service discovery through avahi-daemon: one AvahiThreadedPoll and one client per object
// (DnsSd::system() is the process's one object). The client is made when an operation needs
// it. When the daemon is missing the operation fails at once; when the daemon goes away every
// running operation fails with Avahi's error and the next operation connects anew.
//
// Avahi calls our callbacks on its poll thread with the poll's lock held; they only hand
// events to the callers' executors. Callers' threads take the lock around every call into
// the library.
#include <memory>
#include <thread>
#include <vector>

#include "DnsSd.hpp"

struct AvahiThreadedPoll;
struct AvahiClient;

class AvahiDnsSd final : public DnsSd {
public:
    AvahiDnsSd();
    /// Every handle must be gone first.
    ~AvahiDnsSd() override;
    AvahiDnsSd(const AvahiDnsSd&) = delete;
    AvahiDnsSd& operator=(const AvahiDnsSd&) = delete;

    Started browse(const BrowseRequest& request, asio::any_io_executor executor,
                   std::function<void(const BrowseReply&)> onReply) override;
    Started resolve(const ResolveRequest& request, asio::any_io_executor executor,
                    std::function<void(const ResolveReply&)> onReply) override;
    Started publish(const PublishRequest& request, asio::any_io_executor executor, PublishEvents events) override;

    struct Operation;

private:
    class OperationHandle;
    struct Locked;
    struct BrowseOperation;
    struct ResolveOperation;
    struct PublishOperation;

    Started start(const std::shared_ptr<Operation>& operation);
    void cancel(const std::shared_ptr<Operation>& operation);
    friend struct AvahiCallbacks;
    // On the poll thread, or with the lock held.
    AvahiClient* client(int& error);
    void clientChanged(AvahiClient* client, int state);

    AvahiThreadedPoll* poll_ = nullptr;
    std::thread::id pollThread_;
    // Both touched only on the poll thread or with the lock held.
    AvahiClient* client_ = nullptr;
    std::vector<std::shared_ptr<Operation>> operations_;
    // Clients whose daemon went away, freed once the library has left their callback.
    std::vector<AvahiClient*> dying_;
};

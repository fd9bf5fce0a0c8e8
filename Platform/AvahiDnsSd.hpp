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

#include "Platform/DnsSd.hpp"

class AvahiDnsSd final : public DnsSd {
public:
    AvahiDnsSd();
    /// Handles may outlive the object: the client and its thread go with the last of them.
    ~AvahiDnsSd() override;
    AvahiDnsSd(const AvahiDnsSd&) = delete;
    AvahiDnsSd& operator=(const AvahiDnsSd&) = delete;

    Started browse(const BrowseRequest& request, asio::any_io_executor executor,
                   std::function<void(const BrowseReply&)> onReply) override;
    Started resolve(const ResolveRequest& request, asio::any_io_executor executor,
                    std::function<void(const ResolveReply&)> onReply) override;
    Started publish(const PublishRequest& request, asio::any_io_executor executor, PublishEvents events) override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

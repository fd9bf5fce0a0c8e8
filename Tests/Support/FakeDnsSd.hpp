#pragma once
// An in-process DnsSd for unit tests: it records what was asked, and the test decides every
// reply, when it arrives and whether an operation may start. Replies travel like the real
// ones: posted to the operation's executor, and dropped once its handle is gone.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/DnsSd.hpp"

namespace TestSupport {

class FakeDnsSd final : public DnsSd {
public:
    Started browse(const BrowseRequest& request, asio::any_io_executor executor,
                   std::function<void(const BrowseReply&)> onReply) override;
    Started resolve(const ResolveRequest& request, asio::any_io_executor executor,
                    std::function<void(const ResolveReply&)> onReply) override;
    Started publish(const PublishRequest& request, asio::any_io_executor executor, PublishEvents events) override;

    /// The next operation fails to start with this Avahi error number.
    void failNextStart(int code);
    /// How a resolve is answered; nothing: it never is.
    void answerResolves(std::function<std::optional<ResolveReply>(const ResolveRequest&)> answer);

    // Browses, in the order they started.
    size_t browseCount() const;
    BrowseRequest browseRequest(size_t index) const;
    /// False once the browse's handle is gone.
    bool browseRunning(size_t index) const;
    /// Delivers these replies in this order, back to back, as the daemon sends a batch.
    void reply(size_t browse, const std::vector<BrowseReply>& replies);

    std::vector<ResolveRequest> resolveRequests() const;
    size_t runningResolves() const;

    size_t publicationCount() const;
    PublishRequest publication(size_t index) const;
    bool publicationRunning(size_t index) const;
    void established(size_t publication, const std::string& name);
    void failed(size_t publication, int code);

private:
    class FakeHandle;
    struct Operation {
        asio::any_io_executor executor;
        std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
    };
    struct Browse : Operation {
        BrowseRequest request;
        std::function<void(const BrowseReply&)> onReply;
    };
    struct Resolve : Operation {
        ResolveRequest request;
    };
    struct Publication : Operation {
        PublishRequest request;
        PublishEvents events;
    };
    std::optional<Error> takeStartFailure();
    static Started handleFor(const Operation& operation);
    /// Keeps the operation in `started`, unless the test made this start fail.
    template <class Kind>
    Started start(std::vector<Kind>& started, Kind operation);
    template <class Kind>
    Kind copyOf(const std::vector<Kind>& started, size_t index) const;

    mutable std::mutex lock_;
    std::optional<int> startFailure_;
    std::function<std::optional<ResolveReply>(const ResolveRequest&)> answer_;
    std::vector<Browse> browses_;
    std::vector<Resolve> resolves_;
    std::vector<Publication> publications_;
};

}  // namespace TestSupport

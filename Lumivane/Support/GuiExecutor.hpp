#pragma once
// The GUI thread as an Asio executor: work handed to it runs inside the Qt event loop, so the
// core's coroutines, timers and UtilityPool::offload resume on the GUI thread. Timers of this
// context are driven by Asio's own reactor thread; their handlers come back through execute().
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <asio.hpp>

#include "Platform/UniqueFd.hpp"

class QObject;

class GuiExecutor {
public:
    /// The execution context behind the executor: owns the object whose thread runs the work.
    class Context : public asio::execution_context {
    public:
        /// The work runs on the thread of the application object when one exists, else on the
        /// thread that makes the context.
        Context();
        ~Context();
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;

        struct Work {
            virtual ~Work() = default;
            virtual void run() = 0;
        };
        /// Queues `work` for the event loop; thread-safe.
        void post(std::unique_ptr<Work> work);
        /// Runs the work queued so far; on the receiver's thread, from its event.
        void runQueued();

    private:
        QObject* receiver_;
        UniqueFd wakeFd_;
        std::mutex lock_;
        std::deque<std::unique_ptr<Work>> queue_;
        bool wakePending_ = false;
    };

    explicit GuiExecutor(Context& context) noexcept : context_(&context) {}

    Context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    static constexpr asio::execution::relationship_t query(asio::execution::relationship_t) noexcept {
        return asio::execution::relationship.fork;
    }
    static constexpr asio::execution::outstanding_work_t query(asio::execution::outstanding_work_t) noexcept {
        return asio::execution::outstanding_work.untracked;
    }
    // Everything handed over is queued, never run inline, so the one blocking property we offer
    // is the one post() asks for.
    GuiExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class F>
    void execute(F&& f) const {
        struct Holder final : Context::Work {
            explicit Holder(std::decay_t<F>&& fn) : fn(std::move(fn)) {}
            void run() override { fn(); }
            std::decay_t<F> fn;
        };
        context_->post(std::make_unique<Holder>(std::decay_t<F>(std::forward<F>(f))));
    }

    friend bool operator==(const GuiExecutor& a, const GuiExecutor& b) noexcept { return a.context_ == b.context_; }
    friend bool operator!=(const GuiExecutor& a, const GuiExecutor& b) noexcept { return a.context_ != b.context_; }

private:
    Context* context_;
};

static_assert(asio::execution::is_executor<GuiExecutor>::value);

#pragma once
// A sequence of values that one coroutine consumes while any thread produces them. The
// producer yields and finishes through a Continuation; the consumer awaits next(). The buffer
// keeps every value, or only the newest one for a consumer that wants the current state and
// not the history. The termination callback runs exactly once: when the producer finishes, or
// when the consumer stops (its task is cancelled while it waits, or it drops the stream), so
// that the producer can stop the work that feeds the stream.
//
// The consumer is resumed on its own executor, never on the producer's thread. Cancellation
// follows asio's rule: it is emitted on the consumer's executor.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio.hpp>

namespace AsyncStreamDetail {

// A consumer's wait, as the consumer's execution context sees it.
struct Wait {
    virtual ~Wait() = default;
    /// Destroys the waiting handler without calling it.
    virtual void abandon() = 0;
};

// Waits count as pending operations of the consumer's execution context: when the context
// shuts down (an io_context destroyed while its coroutine still waits), the waiting handler is
// destroyed without being called, as the context does with its own pending operations. The
// coroutine's frame goes with it, and the stream terminates as cancelled.
class Waits final : public asio::execution_context::service {
public:
    inline static asio::execution_context::id id;
    explicit Waits(asio::execution_context& context) : asio::execution_context::service(context) {}

    void add(const std::shared_ptr<Wait>& wait) {
        std::lock_guard guard(lock_);
        std::erase_if(waits_, [](const std::weak_ptr<Wait>& w) { return w.expired(); });
        waits_.push_back(wait);
    }

private:
    void shutdown() override {
        std::vector<std::weak_ptr<Wait>> waits;
        {
            std::lock_guard guard(lock_);
            waits.swap(waits_);
        }
        for (auto& w : waits) {
            if (auto wait = w.lock()) wait->abandon();
        }
    }

    std::mutex lock_;
    std::vector<std::weak_ptr<Wait>> waits_;
};

}  // namespace AsyncStreamDetail

template <class T>
class AsyncStream {
public:
    enum class Buffering {
        /// Every value is kept until the consumer takes it.
        unbounded,
        /// A value the consumer has not taken yet is replaced by a newer one.
        newest,
    };
    enum class Termination { finished, cancelled };
    using TerminationHandler = std::function<void(Termination)>;

    class Continuation;
    struct Parts;
    /// A new stream and its producing side.
    static Parts make(Buffering buffering = Buffering::unbounded);

    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            if (state_) state_->terminate(Termination::cancelled);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    /// Dropping the stream stops its consumer: the stream terminates as cancelled.
    ~AsyncStream() {
        if (state_) state_->terminate(Termination::cancelled);
    }

    /// The next value. Nothing once the producer has finished and every buffered value was
    /// taken, and nothing when the consumer's task is cancelled (before or while it waits),
    /// which terminates the stream as cancelled. One consumer, one next() at a time.
    asio::awaitable<std::optional<T>> next() {
        auto state = state_;
        auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) {
            state->terminate(Termination::cancelled);
            co_return std::nullopt;
        }
        // A named initiation: g++ 12 destroys temporaries made inside a co_await expression twice.
        auto initiation = [state](auto handler) { state->wait(std::move(handler)); };
        auto value = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
            std::move(initiation), asio::use_awaitable);
        co_return value;
    }

private:
    struct State;
    explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

/// The producing side. Copies share one producer; when the last copy goes away without
/// finish(), the stream finishes, so a consumer never waits for a producer that is gone.
template <class T>
class AsyncStream<T>::Continuation {
public:
    /// Adds a value. False when the stream has terminated (the value is dropped).
    bool yield(T value) const { return link_->state->push(std::move(value)); }
    /// Ends the sequence after the buffered values. Later calls do nothing.
    void finish() const { link_->state->finish(); }
    /// Sets the callback that runs once at termination, on the thread that terminates the
    /// stream, outside every lock. Set after termination, it runs at once.
    void onTermination(TerminationHandler handler) const { link_->state->setTerminationHandler(std::move(handler)); }
    bool isTerminated() const { return link_->state->isTerminated(); }

private:
    friend class AsyncStream;
    struct Link {
        explicit Link(std::shared_ptr<State> s) : state(std::move(s)) {}
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        ~Link() { state->finish(); }
        std::shared_ptr<State> state;
    };
    explicit Continuation(std::shared_ptr<State> state) : link_(std::make_shared<Link>(std::move(state))) {}
    std::shared_ptr<Link> link_;
};

template <class T>
struct AsyncStream<T>::Parts {
    AsyncStream stream;
    Continuation continuation;
};

template <class T>
struct AsyncStream<T>::State : AsyncStreamDetail::Wait, std::enable_shared_from_this<State> {
    explicit State(Buffering b) : buffering(b) {}

    std::mutex lock;
    const Buffering buffering;
    std::deque<T> values;
    bool finished = false;
    std::optional<Termination> termination;
    TerminationHandler onTermination;
    // The consumer's waiting next(): completes it on its executor with a value or nothing.
    std::function<void(std::optional<T>&&)> waiter;
    std::uint64_t waitId = 0;

    // Ends a taken waiter's wait without a value (outside the lock).
    static void completeEmpty(const std::function<void(std::optional<T>&&)>& w) {
        if (!w) return;
        std::optional<T> none;
        w(std::move(none));
    }

    bool push(T value) {
        std::function<void(std::optional<T> &&)> w;
        {
            std::lock_guard guard(lock);
            if (finished || termination) return false;
            if (waiter) {
                w = std::exchange(waiter, nullptr);
            } else {
                if (buffering == Buffering::newest) values.clear();
                values.push_back(std::move(value));
                return true;
            }
        }
        std::optional<T> some(std::move(value));
        w(std::move(some));
        return true;
    }

    void finish() {
        std::function<void(std::optional<T> &&)> w;
        TerminationHandler handler;
        {
            std::lock_guard guard(lock);
            if (finished || termination) return;
            finished = true;
            termination = Termination::finished;
            handler = std::move(onTermination);
            onTermination = nullptr;
            // A waiting consumer has an empty buffer: it learns the end now.
            w = std::exchange(waiter, nullptr);
        }
        completeEmpty(w);
        if (handler) handler(Termination::finished);
    }

    void terminate(Termination why) {
        std::function<void(std::optional<T> &&)> w;
        TerminationHandler handler;
        {
            std::lock_guard guard(lock);
            // After finish() the consumer still drains the buffer; stopping then drops the rest.
            values.clear();
            if (termination) return;
            termination = why;
            handler = std::move(onTermination);
            onTermination = nullptr;
            w = std::exchange(waiter, nullptr);
        }
        completeEmpty(w);
        if (handler) handler(why);
    }

    void setTerminationHandler(TerminationHandler handler) {
        std::optional<Termination> already;
        {
            std::lock_guard guard(lock);
            if (termination) {
                already = termination;
            } else {
                onTermination = std::move(handler);
                return;
            }
        }
        if (handler) handler(*already);
    }

    bool isTerminated() {
        std::lock_guard guard(lock);
        return termination.has_value();
    }

    template <class Handler>
    void wait(Handler handler) {
        auto executor = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        // The handler is move-only; std::function needs a copyable target, so it lives behind
        // a shared pointer and is called once.
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto resume = [executor, slot, shared](std::optional<T>&& value) mutable {
            asio::post(executor, [slot, shared, value = std::move(value)]() mutable {
                // On the consumer's executor, where cancellation is emitted: the slot's
                // handler is not running, so it can go.
                if (slot.is_connected()) slot.clear();
                (*shared)(std::move(value));
            });
        };

        asio::use_service<AsyncStreamDetail::Waits>(
            asio::query(executor, asio::execution::context_as<asio::execution_context&>))
            .add(this->shared_from_this());

        std::unique_lock guard(lock);
        if (!values.empty() || termination) {
            std::optional<T> value;
            if (!values.empty()) {
                value = std::move(values.front());
                values.pop_front();
            }
            guard.unlock();
            resume(std::move(value));
            return;
        }
        waiter = std::move(resume);
        const auto id = ++waitId;
        if (slot.is_connected()) {
            std::weak_ptr<State> weak = this->shared_from_this();
            slot.assign([weak, id](asio::cancellation_type type) {
                if (type == asio::cancellation_type::none) return;
                if (auto state = weak.lock()) state->cancelWait(id);
            });
        }
    }

    void abandon() override {
        std::function<void(std::optional<T> &&)> w;
        {
            std::lock_guard guard(lock);
            w = std::exchange(waiter, nullptr);
        }
        // Destroying the handler may destroy the consumer's stream, which takes the lock.
        w = nullptr;
    }

    // The consumer's task was cancelled while it waited: the consumer has stopped.
    void cancelWait(std::uint64_t id) {
        {
            std::lock_guard guard(lock);
            if (!waiter || waitId != id) return;
        }
        terminate(Termination::cancelled);
    }
};

template <class T>
typename AsyncStream<T>::Parts AsyncStream<T>::make(Buffering buffering) {
    auto state = std::make_shared<State>(buffering);
    return Parts{AsyncStream(state), Continuation(state)};
}

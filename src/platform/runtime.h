// The asynchronous runtime: one multi-threaded Asio io_context for the process, abortable tasks, and a
// blocking pool that grows on demand so no blocking job waits for a free worker.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace brenik::rt {

namespace asio = boost::asio;
template <class T = void>
using Awaitable = asio::awaitable<T>;

// Threads that run blocking jobs. A job never waits for a busy worker: a new thread starts when none
// is idle (up to `max_threads`); idle threads are reused and end after `idle_timeout`.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = 512,
                          std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    // Waits up to `shutdown_wait` for running jobs; a job still running after that keeps the pool's
    // shared state alive until it ends (the process is normally exiting by then).
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void submit(std::move_only_function<void()> job);
    std::size_t threads() const;

    static constexpr std::chrono::seconds shutdown_wait{2};

private:
    struct Inner {
        std::mutex mu;
        std::condition_variable cv;
        std::condition_variable done_cv;
        std::deque<std::move_only_function<void()>> jobs;
        std::size_t max_threads;
        std::chrono::milliseconds idle_timeout;
        std::size_t threads = 0;
        std::size_t idle = 0;
        bool stopping = false;
    };
    static void worker(std::shared_ptr<Inner> inner);
    std::shared_ptr<Inner> inner_;
};

// Handle of a spawned task. abort() cancels the operation the task is waiting on; the task then ends
// at that point. Dropping the handle does not abort the task.
class Task {
public:
    Task() = default;
    void abort() const;
    bool finished() const;

private:
    friend class Runtime;
    struct Shared {
        asio::strand<asio::io_context::executor_type> strand;
        asio::cancellation_signal signal;
        std::atomic<bool> done{false};
        explicit Shared(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
    };
    std::shared_ptr<Shared> shared_;
};

class Runtime {
public:
    explicit Runtime(unsigned threads = 0);  // 0: one per core, at least 2
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::io_context::executor_type executor() { return io_.get_executor(); }
    BlockingPool& blocking() { return pool_; }

    // Starts `work` on a strand of its own. Exceptions escaping a task are logged and swallowed.
    Task spawn(Awaitable<void> work);

    // Runs `fn` on the blocking pool; the awaiting coroutine resumes on its own executor with the result.
    template <class F>
    Awaitable<std::invoke_result_t<F>> run_blocking(F fn);

    // Runs `fn` on the blocking pool without waiting for it.
    void submit_blocking(std::move_only_function<void()> fn) { pool_.submit(std::move(fn)); }

    // Stops the event loop and joins its threads (idempotent).
    void shutdown();

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::thread> threads_;
    BlockingPool pool_;
    std::once_flag shutdown_once_;
};

template <class F>
Awaitable<std::invoke_result_t<F>> Runtime::run_blocking(F fn) {
    using R = std::invoke_result_t<F>;
    auto ex = co_await asio::this_coro::executor;
    // The initiation is a named object: g++ 12 destroys a capturing lambda temporary inside a co_await
    // expression twice, which here released one reference of the task's strand too many.
    if constexpr (std::is_void_v<R>) {
        auto initiate = [this, ex](auto handler, F f) mutable {
            pool_.submit([ex, f = std::move(f), h = std::move(handler)]() mutable {
                f();
                asio::post(ex, std::move(h));
            });
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable, std::move(fn));
    } else {
        auto initiate = [this, ex](auto handler, F f) mutable {
            pool_.submit([ex, f = std::move(f), h = std::move(handler)]() mutable {
                R r = f();
                asio::post(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
            });
        };
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(initiate, asio::use_awaitable,
                                                                                         std::move(fn));
    }
}

// Sleeps on the current executor.
Awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace brenik::rt
